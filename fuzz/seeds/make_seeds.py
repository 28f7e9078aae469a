#!/usr/bin/env python3
"""Writes the fuzz targets' seed inputs into fuzz/seeds/<target>/: well-formed
files of every kind (drop files as the BBSs write them, the node's
configuration, EXTPROT.MNU, display text with ANSI, pointer files), and
changes to a sample BBS's files. Run from anywhere; the output is
checked in, so run it again only after changing it."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))


def target(name, seeds):
    d = os.path.join(HERE, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for i, data in enumerate(seeds):
        with open(os.path.join(d, "seed-%03d" % i), "wb") as f:
            f.write(data)


def lines(n, values):
    out = ["-"] * n
    for k, v in values.items():
        out[k - 1] = v
    return "".join(l + "\r\n" for l in out).encode("latin-1")


SEP = b"\xff\xfe\xfd\xfc"

# The kit's drop-file kinds, in the order of its table.
door_sys = lines(36, {1: "COM2:", 2: "19200", 4: "3", 10: "JOHN SMITH", 11: "Springfield, IL",
                      12: "555-1234", 15: "110", 19: "45", 20: "GR", 36: "Johnny"})
pcb = bytearray(b" " * 128)
pcb[11:12] = b"Y"
pcb[18:23] = b"2400 "
pcb[84:109] = b"JOHN SMITH".ljust(25)
pcb[109:111] = (45).to_bytes(2, "little")
pcb[111] = 2
pcb[125:126] = b"1"
users = bytearray(b" " * 400)
users[25:49] = b"Springfield, IL".ljust(24)
users[61:74] = b"555-1234".ljust(13)
users[107] = 110
sfdoors = lines(24, {2: "JOHN SMITH", 5: "2400", 6: "1", 7: "45", 10: "TRUE", 11: "110", 21: "TRUE",
                     24: "2"})
dorinfo = lines(12, {4: "COM1", 5: "2400 BAUD,N,8,1", 7: "JOHN", 8: "SMITH", 9: "Springfield",
                     10: "1", 11: "110", 12: "45"})
callinfo = lines(35, {1: "JOHN SMITH", 2: "3", 3: "Springfield", 4: "110", 5: "45", 6: "COLOR",
                      17: "555-1234", 29: "COM1", 33: "MNP/ARQ Connection", 35: "2"})
harbor = (b"HARBOR\r\nJOHN SMITH\r\nPORTSMOUTH, NH\r\n50\r\n0\r\nY\r\n60\r\n555-100-0037\r\n0\r\n0\r\n"
          b"1\r\n0\r\n0\r\n0\r\n0\r\nN\r\n0\r\n0\r\nSilentWolf\r\n")
chain = lines(21, {2: "Johnny", 3: "JOHN SMITH", 11: "110", 14: "1", 16: "3600.000", 20: "2400",
                   21: "1"})
target("fuzz_drop_files", [bytes([0]) + door_sys, bytes([1]) + bytes(pcb) + SEP + bytes(users),
                           bytes([2]) + sfdoors, bytes([3]) + dorinfo, bytes([4]) + callinfo,
                           bytes([5]) + harbor, bytes([6]) + chain, bytes([0x80]) + door_sys[:40]])

cfg_tail = b"C:\\BBS\r\nC:\\BBS\\NODE1\r\n  mybbs12345\r\nC:\\BBS\\LOCAL\r\n300\r\n3000\r\n"
target("fuzz_config_files",
       [kw + b"\r\nDROP\r\nHarbor Lights BBS\r\nSatchel QWK door\r\n0\r\n" + cfg_tail
        for kw in (b"GAP", b"PCB", b"SF", b"RBBS", b"WC", b"harbor", b"WWIV")] +
       [b"HARBOR\r\ndrop\\\r\n\r\n\r\n38400\r\n" + cfg_tail[:30]])

target("fuzz_extprot_menu", [
    b"\x00E,External Zmodem,EZSEND,EZRECV,Y,N\r\n",
    b"\x01Z, External Zmodem , ZSEND.BAT , ZRECV.BAT ,Y,Y\r\nG,Gee,,GS,GR,n,y\r\nN,No,A,B,C,D\r\n"
    b"K,Climb,..\\X,B,N,N\r\n",
])

target("fuzz_local_screen", [
    b"\x03A\nB\tC\x1b[2JD\x1b[99;99HE\x1b[0;0HF\x1b[5AG",
    b"\x01\x1b[;5H\x1b[1;33;44mX\x1b[0mY\x1bXZ\x1b[s\x1b[10;10H\x1b[u\x1b[6n",
    b"\x02\x0c\x08\x7f\x07\xdb\xb0\xb1\xb2\r\n" * 30,
    b"\x03\x1b[" + b"1;" * 130 + b"m\x1b[K\x1b[1K\x1b[?25l\x1b[12C\x1b[3D\x1b[B\x1b[F",
])

target("fuzz_pointer_file", [b"", b"\x05\x00\x00\x00", (7).to_bytes(4, "little") * 3,
                             b"\xff\xff\xff\xff\x00\x00\x00\x80\x01", (1).to_bytes(4, "little") * 5 + b"\x02"])

target("fuzz_terminal_keys", [b"\x1b[17~\x1b[18~\x1bOP\x1b[[A\x1bd\x7f", "é█ab\r".encode("utf-8"),
                              b"\x1b[4294967313~\x1b[17;2~\x1b\x1b[21~"])

# The sample BBS's files in name order: DISPLAY (16 files), FILES (2),
# MWORK (19: ALIAS.IDX, ATTACH.TXT, FAREA.DAT, M0001-M0004 IDX/PTR/TXT,
# MCONF.DAT, USERS.DAT, USERS.IDX, USERS.SUP), NODE1 (9), SYSDAT1.DAT.
records = list(range(18, 37)) + [46]
host = [b""]
for f in records:
    for pos in (1, 127, 255, 300, 1023):
        host.append(bytes([f, 0, pos & 0xFF, pos >> 8, 0]))            # cut
    for pos, extreme in ((0, 1), (4, 3), (8, 5), (130, 6), (134, 0x87)):
        host.append(bytes([f, 3, pos & 0xFF, pos >> 8, extreme]))     # extreme value
    host.append(bytes([f, 2, 0, 0, 3]) + b"\x01\x02\x03")             # odd tail
target("fuzz_host_records", host)

# Reply import, built replies (an even first byte): 2 is an extended
# caller without netstatus. Each reply: conference, status (' ': public, to
# ALL, from the caller; 0x22 from someone else), flags (4 To, 8 From kludge, 0x40 the empty line
# after them), text length, text.
target("fuzz_rep_import", [
    bytes([2, 0, 0x20, 0x4C, 5]) + b"Hello",
    bytes([2, 0, 0x20, 0x08, 2]) + b"Hi" + bytes([2, 0x20, 0x40, 3]) + b"Bye",
    bytes([0, 0, 0x20, 0x4C, 5]) + b"Hello",
    bytes([6, 0, 0x20, 0x0C, 5]) + b"Hello",
    bytes([2, 0, 0x22, 0x0C, 6]) + b"Hello\xe3",  # from SOMEONE ELSE
])
