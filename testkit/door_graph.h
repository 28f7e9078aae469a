// The door's object graph for rigs that run its parts on a test BBS
// (benchmarks, fuzz targets, the unit tests' rigs): the machine, the local
// screen and the door kit; above them the spawn kit, file access on the
// node's directory, the data store on the main directory and the transfer
// protocols, made in this order and wired to each other as the application
// wires them.
#pragma once

#include <memory>
#include <string>

#include "doorkit/doorkit.h"
#include "platform/machine.h"
#include "programs/protocols.h"
#include "programs/spawn_kit.h"
#include "screen/screen.h"
#include "store/data_store.h"
#include "store/file_access.h"

namespace satchel::testkit {

// Where the door runs and how far it is started.
struct DoorSetup {
  std::string main_dir;  // the BBS's main directory (a host path)
  std::string node_dir;  // the node's start directory (file access's node_dir)
  // File access finds out whether file sharing is in force, as the door
  // does at start-up.
  bool share_detect = true;
  // The data store reads the system record and counts the conferences; a
  // rig that writes the BBS's files after making the graph loads it itself.
  bool load_store = true;
};

// The machine with its local screen (initialised) and the door kit: what a
// rig that needs no files has, and what DoorParts stand on.
struct DoorConsole {
  DoorConsole() : screen(*machine), kit(*machine, screen) { screen.scr_init(); }

  std::unique_ptr<platform::Machine> machine = platform::Machine::virtual_machine();
  screen::Screen screen;
  doorkit::DoorKit kit;
};

// What stands on a machine and door kit: for rigs that have their own (a
// unit test's KitRig).
struct DoorParts {
  DoorParts(platform::Machine &machine, doorkit::DoorKit &kit, const DoorSetup &setup)
      : spawn(machine), files(machine), store(files, setup.main_dir), protocols(kit, spawn, files) {
    if (setup.share_detect) {
      files.share_detect();
    }
    files.node_dir = setup.node_dir;
    if (setup.load_store) {
      store.store_load();
    }
  }
  DoorParts(const DoorParts &) = delete;
  DoorParts &operator=(const DoorParts &) = delete;

  programs::SpawnKit spawn;
  store::FileAccess files;
  store::DataStore store;
  programs::Protocols protocols;
};

// The whole graph on a virtual machine.
struct DoorGraph : DoorConsole, DoorParts {
  explicit DoorGraph(const DoorSetup &setup) : DoorParts(*machine, kit, setup) {}
};

}  // namespace satchel::testkit
