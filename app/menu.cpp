// The main menu and the routines every menu and prompt shares: the menu
// line, the time line, the command line with its editing rules and the
// single line feed.
#include <cstring>
#include <string>

#include "app/application.h"
#include "doorkit/colours.h"
#include "platform/dos_text.h"
#include "store/records.h"

namespace satchel::app {

void Application::new_line() { kit_.door_putc('\n'); }

// The label is padded to 20 columns so that the values line up; a longer one is not cut and pushes
// its value to the right.
void Application::menu_item(char key, const char *label, const char *value) {
  set_color(doorkit::kYellow);
  kit_.door_puts("<");
  set_color(doorkit::kLightGreen);
  kit_.door_printf("%c", key);
  set_color(doorkit::kYellow);
  kit_.door_puts(">");
  set_color(doorkit::kLightMagenta);
  kit_.door_printf(" %-20s ", label);
  if (value != nullptr) {
    set_color(doorkit::kWhite);
    kit_.door_puts(value);
  }
  kit_.door_puts("\n");
}

void Application::show_time() {
  set_color(doorkit::kYellow);
  kit_.door_puts("(");
  set_color(doorkit::kLightGreen);
  kit_.door_printf("%d used, ", static_cast<int>(kit_.door_time_on()));
  set_color(doorkit::kLightRed);
  kit_.door_printf("%d left", static_cast<int>(kit_.door_time_left()));
  set_color(doorkit::kYellow);
  kit_.door_puts(") ");
}

// White stays set after the prompt, so what the caller types is echoed in it.
void Application::command_prompt() {
  show_time();
  set_color(doorkit::kWhite);
  kit_.door_puts("Command? ");
}

// Enter has already sent one line feed inside read_command; the second leaves a blank line before
// the output that follows.
char *Application::menu_command() {
  command_prompt();
  read_command();
  new_line();
  return command_line;
}

// Edits command_line in place and keeps it NUL-terminated after each key, because the checks below
// compare it as a whole text. The next call overwrites the result.
char *Application::read_command() {
  std::size_t len = 0;
  command_line[0] = '\0';
  for (;;) {
    const int key = kit_.door_getkey();
    if (key == 8) {
      if (len > 0) {
        // Steps back, overwrites the character with a blank and steps back again. On an empty line
        // nothing is sent, so the prompt is not rubbed out.
        command_line[--len] = '\0';
        kit_.door_puts("\b \b");
      }
    } else if (key == 10 || key == 24) {
      // Line feeds and Ctrl-X do nothing at a prompt.
    } else if (key == 13) {
      new_line();
      // Trimmed before the return because the main menu looks at the first character: "  q " must
      // give Q.
      store::trim(command_line, ' ');
      platform::dos_strupr(command_line);
      return command_line;
    } else if (len < kCommandMax) {
      const auto byte = static_cast<char>(key & 0xFF);
      command_line[len++] = byte;
      command_line[len] = '\0';
      kit_.door_putc(static_cast<unsigned char>(byte));
      // The whole line is compared, so "XOO" stays, and so does "oo", since capitals are made only
      // at Enter. "OOPS" ends as "PS".
      if (std::strcmp(command_line, "OO") == 0) {
        // A modem's "OO" from a line noise burst is wiped at once.
        len = 0;
        command_line[0] = '\0';
        kit_.door_puts("\b \b\b \b");
      } else if (static_cast<unsigned char>(command_line[0]) == 0x8A) {
        len = 0;
        command_line[0] = '\0';
        kit_.door_puts("\b \b");
      }
    }
  }
}

void Application::main_menu() {
  new_line();
  for (;;) {
    set_color(doorkit::kWhite);
    new_line();
    const std::string bbs_name(store::get_text(store_->system().bbs_name));
    kit_.door_printf("%s's Satchel Menu:\n\n", bbs_name.c_str());
    menu_item('S', "Set Conference Queue");
    menu_item('C', "Configure Your Settings");
    menu_item('D', "Download a QWK Packet");
    menu_item('U', "Upload a REP Packet");
    menu_item('Q', "Quit Satchel");
    menu_item('G', "Goodbye");
    new_line();
    menu_command();

    // Only the first letter decides, so "download" works as D. An empty line gives NUL, which
    // falls to default and shows the menu again.
    switch (command_line[0]) {
      case 'S': queue_screen(); break;
      case 'C': settings_menu(); break;
      case 'D':
        // Calling an empty std::function throws, so without a hook the command does nothing.
        if (qwk_build_packet) {
          qwk_build_packet();
        }
        break;
      case 'U':
        if (rep_receive) {
          if (rep_receive(0) == 1) {
            // Goodbye After Upload is the caller's setting as stored now.
            session_.caller_record = store_->user_read(session_.caller_recno);
            if (session_.caller_record.goodbye_after_upload != 0) {
              leave_door(1);
            }
          }
        }
        break;
      // No break is needed: leave_door does not return.
      case 'Q': leave_door(0);
      case 'G': leave_door(1);
      default: break;
    }
  }
}

}  // namespace satchel::app
