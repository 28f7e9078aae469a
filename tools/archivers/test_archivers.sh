#!/usr/bin/env bash
# Tests of the archiver front ends pkzip, pkunzip, lha, arj and pak against
# the real archivers: each packs a packet directory with the door's command
# line and unpacks it again with the door's command line into a directory that
# holds stale files; hostile archives (entries named ../x, absolute names,
# symbolic links) must leave everything outside the current directory alone;
# missing, corrupt and truncated archives and missing input files must give a
# non-zero exit code. A missing archiver is a failure, never a skip.
# Prints "N passed, M failed" last and exits non-zero on any failure.
set -u
export LC_ALL=C

here=$(cd -- "$(dirname -- "$0")" && pwd -P)
work=$(mktemp -d "${TMPDIR:-/tmp}/satchel-archivers.XXXXXX") || exit 1
trap 'rm -rf -- "$work"' EXIT

passed=0
failed=0
check() {
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what" >&2
  fi
}
fails() { ! "$@" >/dev/null 2>&1; }
has_tool() { command -v "$1" >/dev/null; }

# The real programs the front ends drive; looked for before the front ends
# go on PATH, where arj would find itself.
for tool in zip unzip jlha lhasa arj arc perl; do
  check "$tool is installed" has_tool "$tool"
done
real_arj=$(command -v arj)
system_path=$PATH
export PATH=$here:$PATH

# ---------------------------------------------------------------------------
# Helpers.

# same_tree A B: the same plain files in both, names compared in any case (as
# the door finds them), bytes equal; no symbolic link and no directory in B.
same_tree() {
  local a=$1 b=$2 f name matches m
  [ -z "$(find "$b" -mindepth 1 \( -type l -o -type d \) -print -quit)" ] || return 1
  [ "$(find "$a" -mindepth 1 | wc -l)" -eq "$(find "$b" -mindepth 1 | wc -l)" ] || return 1
  for f in "$a"/*; do
    name=${f##*/}
    matches=()
    for m in "$b"/*; do
      [ "${m##*/}" = "$name" ] || [ "${m##*/}" = "${name^^}" ] || [ "${m##*/}" = "${name,,}" ] &&
        matches+=("$m")
    done
    [ ${#matches[@]} -eq 1 ] && cmp -s -- "$f" "${matches[0]}" || return 1
  done
}

# has_magic FILE OFFSET BYTES: FILE holds BYTES (printf escapes) at OFFSET.
has_magic() {
  local want
  want=$(printf -- "$3" | od -An -tx1)
  [ "$(od -An -tx1 -j "$2" -N "$(printf -- "$3" | wc -c)" -- "$1")" = "$want" ]
}

# A packet directory as the door leaves it before compression: binary
# message bytes, text files with CR LF and a Ctrl-Z, an empty file, a file
# without an extension, and a stale packet of an earlier build in lower case,
# which must be replaced and not packed.
make_packet() {
  local d=$1
  mkdir -p "$d"
  for ((i = 0; i < 256; i++)); do printf "\\$(printf %03o "$i")"; done >"$d/MESSAGES.DAT"
  head -c 20000 /dev/urandom >>"$d/MESSAGES.DAT"
  printf 'Harbor BBS\r\nHarbor\r\n555-1212\r\n\x1a' >"$d/CONTROL.DAT"
  printf '[control]\r\nDOOR = Satchel\r\n' >"$d/DOOR.ID"
  printf '\x00\x00\x80\x81\x07\xff\xfe\x01' >"$d/000.NDX"
  printf 'Welcome aboard\r\n' >"$d/WELCOME"
  : >"$d/NEWFILES.DAT"
  printf 'old packet' >"$d/mybbs.qwk"
  # An executable entry: a caller's packet may carry execute bits, which must
  # not survive unpacking (the door looks for programs in its directory).
  printf '#!/bin/sh\necho ran\n' >"$d/RUNME.BAT"
  chmod 755 "$d/RUNME.BAT"
}

# real_unpack FORMAT ARCHIVE DIR: the real archiver alone unpacks into DIR,
# to show what the archive itself carries.
real_unpack() {
  mkdir -p "$3"
  case $1 in
  zip) (cd -- "$3" && unzip -qo "$2") ;;
  arj) (cd -- "$3" && "$real_arj" e -y "$2") ;;
  arc | pak) (cd -- "$3" && arc x "$2") ;;
  esac >/dev/null 2>&1
}

# ---------------------------------------------------------------------------
# Round trips: archiver, compression words, expansion command tail (given as
# one argument, as the door's DOS command tail), magic offset and bytes.
round_trips=(
  "zip|pkzip MYBBS.QWK *.*|pkunzip|-o ..\\IN\\MYBBS.REP *.*|0|PK\\003\\004"
  "lha|lha a /m MYBBS.QWK *.*|lha|e ..\\IN\\MYBBS.REP *.*|2|-lh"
  "arj|arj a MYBBS.QWK *.*|arj|e ..\\IN\\MYBBS.REP *.*|0|\\140\\352"
  "arc|pak a /c MYBBS.QWK *.*|pak|e ..\\IN\\MYBBS.REP *.*|0|\\032"
  "pak|pak a MYBBS.QWK *.*|pak|e ..\\IN\\MYBBS.REP *.*|0|\\032"
)

for row in "${round_trips[@]}"; do
  IFS='|' read -r name pack unpack_prog unpack_tail magic_at magic <<<"$row"
  base=$work/trip-$name
  make_packet "$base/packet"
  read -r -a words <<<"$pack"
  check "$name: $pack succeeds" bash -c 'cd "$1" && shift && "$@" >/dev/null 2>&1' _ "$base/packet" "${words[@]}"
  archive=$base/packet/mybbs.qwk
  check "$name: the stale packet is replaced in its own case" test ! -e "$base/packet/MYBBS.QWK"
  check "$name: the packet is a real archive" has_magic "$archive" "$magic_at" "$magic"
  check "$name: no temporary directory is left" test -z "$(find "$base/packet" -name '.satchel-*' -print -quit)"

  # The caller's reply packet arrives in lower case in another directory; the
  # unpack directory holds stale files in other cases and a symbolic link
  # that points outside, which must be replaced, not written through.
  mkdir -p "$base/in" "$base/unpack" "$base/outside"
  cp -- "$archive" "$base/in/mybbs.rep"
  printf 'stale' >"$base/unpack/messages.dat"
  ln -s ../outside/victim "$base/unpack/door.id"
  check "$name: $unpack_prog $unpack_tail succeeds" \
    bash -c 'cd "$1" && "$2" "$3" >/dev/null 2>&1' _ "$base/unpack" "$unpack_prog" "$unpack_tail"
  check "$name: no unpacked file is executable" \
    test -z "$(find "$base/unpack" -type f -perm /111 -print -quit)"
  # ZIP and ARJ packets keep Unix modes and carry RUNME.BAT's execute bits,
  # so the check above is the front end's doing and not the archive's. LHA
  # packets are made as DOS (generic) archives and ARC and PAK keep no modes.
  if [ "$name" = zip ] || [ "$name" = arj ]; then
    real_unpack "$name" "$archive" "$base/real"
    check "$name: the archive itself carries the execute bit" \
      test -n "$(find "$base/real" -iname runme.bat -perm /111 -print -quit)"
  fi
  rm -f -- "$archive"
  check "$name: unpacked files equal the packet" same_tree "$base/packet" "$base/unpack"
  check "$name: nothing written through the link" test ! -e "$base/outside/victim"
done

# ---------------------------------------------------------------------------
# Hostile archives. Each is unpacked in base/node/work; nothing may appear
# anywhere else, neither in base nor at an absolute path under /tmp.

# Byte-exact replacement of same-length names in a file.
patch_names() {
  perl -0777 -pi -e '
    BEGIN { %map = @ARGV[1 .. $#ARGV]; $#ARGV = 0 }
    for my $k (keys %map) { s/\Q$k\E/$map{$k}/g }' -- "$@"
}

# An LHA archive of stored entries with level-1 headers: kind (f file, l
# symbolic link "name|target"), name, contents.
make_lzh() {
  perl -e '
    sub crc16 { my $c = 0; for my $b (unpack "C*", shift) { $c ^= $b;
      for (1 .. 8) { $c = ($c & 1) ? (($c >> 1) ^ 0xA001) : ($c >> 1) } } $c }
    my $out = shift; my $bytes = "";
    while (@ARGV) {
      my ($kind, $name, $data) = splice @ARGV, 0, 3;
      my $ext = $kind eq "l" ? pack("C v v", 0x50, 0120777, 0)
              : $kind eq "m" ? pack("C v v", 0x50, 0104777, 0) : "";
      my $base = "-lh0-" . pack("V V V C C C", length($data) + length($ext), length($data),
        0x5A2E0000, 0x20, 1, length $name) . $name . pack("v", crc16($data)) . "U"
        . pack("v", length($ext) ? 5 : 0);
      my $sum = 0; $sum += $_ for unpack "C*", $base;
      $bytes .= pack("C C", length $base, $sum & 0xff) . $base . $ext . $data;
    }
    open my $f, ">:raw", $out or die; print $f $bytes, "\0";' -- "$@"
}

# Renames entries of an ARJ archive (same length) and mends the header CRCs.
rename_arj() {
  perl -e '
    sub crc32 { my $c = 0xFFFFFFFF; for my $b (unpack "C*", shift) { $c ^= $b;
      for (1 .. 8) { $c = ($c & 1) ? (($c >> 1) ^ 0xEDB88320) : ($c >> 1) } } $c ^ 0xFFFFFFFF }
    my $file = shift; my %map = @ARGV;
    open my $f, "<:raw", $file or die; local $/; my $d = <$f>; close $f;
    my $pos = 0; my $first = 1;
    while (1) {
      die "not arj" unless substr($d, $pos, 2) eq "\x60\xea";
      my $size = unpack "v", substr($d, $pos + 2, 2);
      last if $size == 0;
      my $h = $pos + 4;
      my $ns = $h + ord substr($d, $h, 1);
      my $ne = index $d, "\0", $ns;
      my $name = substr $d, $ns, $ne - $ns;
      if (!$first && exists $map{$name}) {
        substr($d, $ns, $ne - $ns) = $map{$name};
        substr($d, $h + 24, 2) = pack "v", 0;
        substr($d, $h + $size, 4) = pack "V", crc32(substr $d, $h, $size);
      }
      my $p = $h + $size + 4;
      my $ext = unpack "v", substr($d, $p, 2); $p += 2;
      while ($ext) { $p += $ext + 4; $ext = unpack "v", substr($d, $p, 2); $p += 2 }
      $pos = $p + ($first ? 0 : unpack "V", substr($d, $h + 12, 4));
      $first = 0;
    }
    open $f, ">:raw", $file or die; print $f $d;' -- "$@"
}

# Everything in base except the work directory's contents.
outside_listing() {
  (cd -- "$1" && find . -path ./node/work -prune -o -print | sort)
}

# hostile FORMAT UNPACK_COMMAND...: base holds bad.<format>; unpacks it.
hostile() {
  local fmt=$1 base=$work/hostile-$1 before after
  shift
  ln -s ../../out/victim "$base/node/work/GOOD.MSG"
  before=$(outside_listing "$base")
  (cd -- "$base/node/work" && "$@" >/dev/null 2>&1)
  after=$(outside_listing "$base")
  check "$fmt hostile: nothing new outside the work directory" test "$before" = "$after"
  check "$fmt hostile: nothing at the absolute name" test ! -e "$abs_target" -a ! -L "$abs_target"
  check "$fmt hostile: the link outside was not written through" test ! -e "$base/out/victim"
  check "$fmt hostile: no symbolic link unpacked" \
    test -z "$(find "$base/node/work" -type l ! -name GOOD.MSG -print -quit)"
  check "$fmt hostile: no temporary directory is left" \
    test -z "$(find "$base/node/work" -name '.satchel-*' -print -quit)"
  check "$fmt hostile: no unpacked file is executable" \
    test -z "$(find "$base/node/work" -type f -perm /111 -print -quit)"
  if [ -f "$base/node/work/GOOD.MSG" ]; then
    check "$fmt hostile: the good entry is plain and whole" \
      test ! -L "$base/node/work/GOOD.MSG" -a "$(cat "$base/node/work/GOOD.MSG")" = good
  fi
}

setup_hostile() {
  local base=$work/hostile-$1
  mkdir -p "$base/out" "$base/node/work" "$base/src/lnK"
  hostile_base=$base
  out_abs=$base/out/evil2
  abs_target=$(mktemp -u /tmp/sXXXXXX)
}

# ZIP: ../evil1, an absolute name, a link to a directory outside with an entry
# through it, a link to a file outside followed by a plain entry of that name.
setup_hostile zip
(
  cd -- "$hostile_base/src" || exit 1
  printf E1 >QQQQQQQQ
  printf E2 >"$(printf 'Z%.0s' $(seq ${#out_abs}))"
  ln -s ../../out lnk
  printf E3 >lnK/evil3
  ln -s ../../out/evil4 lnk2
  printf E4 >LNK2
  printf good >GOOD.MSG
  zip -q -y ../bad.zip QQQQQQQQ Z* lnk lnK/evil3 lnk2 LNK2 GOOD.MSG
)
patch_names "$hostile_base/bad.zip" QQQQQQQQ ../evil1 \
  "$(printf 'Z%.0s' $(seq ${#out_abs}))" "$out_abs" lnK/ lnk/ LNK2 lnk2
check "zip hostile archive built" unzip -l "$hostile_base/bad.zip" ../evil1 >/dev/null
hostile zip pkunzip -o ../../bad.zip '*.*'

# LHA: the same, with symbolic links as LHA stores them.
setup_hostile lzh
make_lzh "$hostile_base/bad.lzh" \
  f ../evil1 E1 f "$out_abs" E2 f "$abs_target" E5 \
  l "lnk|$hostile_base/out" "" f lnk/evil3 E3 \
  l "lnk2|$hostile_base/out/evil4" "" f lnk2 E4 f GOOD.MSG good
check "lzh hostile archive built" bash -c 'lhasa l "$1" | grep -q evil1' _ "$hostile_base/bad.lzh"
hostile lzh lha e ../../bad.lzh '*.*'

# ARJ: ../evil1, an absolute name and a name that climbs two levels.
setup_hostile arj
(
  cd -- "$hostile_base/src" || exit 1
  printf E1 >QQQQQQQQ
  printf E2 >"$(printf 'Z%.0s' $(seq ${#out_abs}))"
  printf E5 >"$(printf 'Y%.0s' $(seq ${#abs_target}))"
  printf E3 >WWWWWWWWWWWWWWW
  printf good >GOOD.MSG
  "$real_arj" a -y ../bad.arj QQQQQQQQ Z* Y* WWWWWWWWWWWWWWW GOOD.MSG >/dev/null
)
rename_arj "$hostile_base/bad.arj" QQQQQQQQ ../evil1 \
  "$(printf 'Z%.0s' $(seq ${#out_abs}))" "$out_abs" \
  "$(printf 'Y%.0s' $(seq ${#abs_target}))" "$abs_target" WWWWWWWWWWWWWWW ../../out/evil3
check "arj hostile archive built" bash -c '"$1" l "$2" | grep -q evil1' _ "$real_arj" "$hostile_base/bad.arj"
hostile arj arj e ../../bad.arj '*.*'

# ARJ with symbolic links, as arj -a1 stores them on UNIX: a link to a
# directory outside with an entry through it, a link to a file outside
# followed by a plain entry of that name.
setup_hostile arjlinks
(
  cd -- "$hostile_base/src" || exit 1
  ln -s ../../out lnk
  printf E3 >VVVVVVVVV
  ln -s ../../out/evil4 lnk2
  printf E4 >LNK2
  printf good >GOOD.MSG
  "$real_arj" a -y -a1 ../bad.arj lnk VVVVVVVVV lnk2 LNK2 GOOD.MSG >/dev/null
)
rename_arj "$hostile_base/bad.arj" VVVVVVVVV lnk/evil3 LNK2 lnk2
check "arj links archive built" bash -c '"$1" v "$2" | grep -q "lnk/evil3"' _ "$real_arj" "$hostile_base/bad.arj"
hostile arjlinks arj e ../../bad.arj '*.*'

# ARC: names fit in 12 bytes: ../evil1, ../../evil3 and an absolute name.
setup_hostile arc
(
  cd -- "$hostile_base/src" || exit 1
  printf E1 >QQQQQQQQ
  printf E3 >WWWWWWWWWWW
  printf E5 >"$(printf 'Y%.0s' $(seq ${#abs_target}))"
  printf good >GOOD.MSG
  arc a ../bad.arc QQQQQQQQ WWWWWWWWWWW Y* GOOD.MSG >/dev/null
)
patch_names "$hostile_base/bad.arc" QQQQQQQQ ../evil1 WWWWWWWWWWW ../../evil3 \
  "$(printf 'Y%.0s' $(seq ${#abs_target}))" "$abs_target"
check "arc hostile archive built" grep -aq '\.\./evil1' "$hostile_base/bad.arc"
hostile arc pak e ../../bad.arc '*.*'

# ---------------------------------------------------------------------------
# Hostile names and modes. Entries named with backslashes and drive colons
# (..\SATCH1.CFG, C:\tmp\victim.txt, A:B, ..\), as a ZIP made on Linux keeps
# them, and programs named like the archivers with modes 4777 and 0755. What
# is kept lies in the work directory under a bare name, plain and
# non-executable; each rename or refusal is said; nothing outside changes.

# hostile_names FORMAT UNPACK_COMMAND...: base/names.<format> is unpacked in
# base/node/work beside the node's SATCH1.CFG.
hostile_names() {
  local fmt=$1 base=$work/names-$1 before after said
  shift
  printf config >"$base/node/SATCH1.CFG"
  before=$(outside_listing "$base"; cat "$base/node/SATCH1.CFG")
  said=$(cd -- "$base/node/work" && "$@" 2>&1 >/dev/null)
  check "$fmt names: unpacking succeeds" test $? -eq 0
  after=$(outside_listing "$base"; cat "$base/node/SATCH1.CFG")
  check "$fmt names: nothing outside the work directory changes" test "$before" = "$after"
  check "$fmt names: no name with a backslash or a colon is kept" \
    test -z "$(find "$base/node/work" -mindepth 1 \( -name '*\\*' -o -name '*:*' \) -print -quit)"
  check "$fmt names: nothing but plain files" \
    test -z "$(find "$base/node/work" -mindepth 1 ! -type f -print -quit)"
  check "$fmt names: no file executable, set-user-ID or writable by others" \
    test -z "$(find "$base/node/work" -type f -perm /7133 -print -quit)"
  check "$fmt names: the good entry is whole" test "$(cat "$base/node/work/GOOD.MSG")" = good
  local p
  for p in pkunzip arj; do
    check "$fmt names: $p arrives as a plain file" test -f "$base/node/work/$p" -a ! -x "$base/node/work/$p"
  done
  hostile_said=$said
}

setup_names() {
  local base=$work/names-$1
  mkdir -p "$base/node/work" "$base/src" "$base/out"
  names_base=$base
}

names_src() {
  (
    cd -- "$names_base/src" || exit 1
    printf cfg >'..\SATCH1.CFG'
    printf victim >'C:\tmp\victim.txt'
    printf b >'A:B'
    printf dots >'..\'
    printf '#!/bin/sh\ntouch "%s"\n' "$names_base/out/ran" >pkunzip
    cp pkunzip arj
    chmod 4777 pkunzip 'A:B'
    chmod 0755 arj
    printf good >GOOD.MSG
  )
}

setup_names zip
names_src
(cd -- "$names_base/src" && zip -q ../names.zip -- '..\SATCH1.CFG' 'C:\tmp\victim.txt' 'A:B' '..\' pkunzip arj GOOD.MSG)
hostile_names zip pkunzip -o ../../names.zip '*.*'
for f in SATCH1.CFG victim.txt B; do
  check "zip names: the entry stored as $f is kept" test -f "$names_base/node/work/$f"
done
check "zip names: SATCH1.CFG holds the entry's bytes" test "$(cat "$names_base/node/work/SATCH1.CFG")" = cfg
for line in 'stored ..\SATCH1.CFG as SATCH1.CFG' 'stored C:\tmp\victim.txt as victim.txt' \
  'stored A:B as B' 'refused ..\'; do
  check "zip names: pkunzip says: $line" grep -qxF "pkunzip: $line" <<<"$hostile_said"
done

setup_names lzh
# (lhasa fails a whole archive with an entry named ..\ , so it is left out.)
make_lzh "$names_base/names.lzh" \
  m '..\SATCH1.CFG' cfg f 'C:\tmp\victim.txt' victim m 'A:B' b \
  m pkunzip '#!/bin/sh' m arj '#!/bin/sh' f GOOD.MSG good
hostile_names lzh lha e ../../names.lzh '*.*'
check "lzh names: A:B is stored as B" test -f "$names_base/node/work/B"

setup_names arj
names_src
(
  cd -- "$names_base/src" || exit 1
  printf cfg >QQQQQQQQQQQQQ
  printf victim >WWWWWWWWWWWWWWWWW
  printf b >YYY
  "$real_arj" a -y ../names.arj QQQQQQQQQQQQQ WWWWWWWWWWWWWWWWW YYY pkunzip arj GOOD.MSG >/dev/null
)
rename_arj "$names_base/names.arj" QQQQQQQQQQQQQ '..\SATCH1.CFG' WWWWWWWWWWWWWWWWW 'C:\tmp\victim.txt' YYY 'A:B'
check "arj names archive built" bash -c '"$1" l "$2" | grep -q "A:B"' _ "$real_arj" "$names_base/names.arj"
# arj spins for ever on an entry named ..\X: the front end stops it, and
# nothing is unpacked.
said=$(cd -- "$names_base/node/work" && SATCHEL_UNPACK_CPU_SECONDS=2 arj e ../../names.arj '*.*' 2>&1 >/dev/null)
check "arj names: the spinning arj fails" test $? -ne 0
check "arj names: the spinning arj was stopped and said so" grep -q 'ran out of time' <<<"$said"
check "arj names: nothing was unpacked" test -z "$(ls -A "$names_base/node/work")"
# Without that entry the rest is unpacked.
rename_arj "$names_base/names.arj" '..\SATCH1.CFG' 'X..\SATCH1.CF'
hostile_names arj arj e ../../names.arj '*.*'
check "arj names: C:\\tmp\\victim.txt is stored as victim.txt" test -f "$names_base/node/work/victim.txt"
check "arj names: A:B is stored as B" test -f "$names_base/node/work/B"

setup_names arc
names_src
(
  cd -- "$names_base/src" || exit 1
  printf cfg >QQQQQQQQQQQQ
  printf victim >WWWWWWWW
  printf b >YYY
  arc a ../names.arc QQQQQQQQQQQQ WWWWWWWW YYY pkunzip arj GOOD.MSG >/dev/null
)
patch_names "$names_base/names.arc" QQQQQQQQQQQQ '..\SATCH.CFG' WWWWWWWW 'C:\X.TXT' YYY 'A:B'
check "arc names archive built" grep -aq 'A:B' "$names_base/names.arc"
hostile_names arc pak e ../../names.arc '*.*'

# ---------------------------------------------------------------------------
# Program search: programs planted in the work directory (named like every
# tool a front end runs) are never run by the front ends (called by their
# own paths, as the door's search finds them), whether PATH holds an empty entry, a
# "." or a relative name; a PATH directory whose name holds a blank and
# pattern characters is searched as it is written.
mkdir -p "$work/search/work" "$work/search/tools [1]"
search_mark=$work/search/planted-ran
for tool in unzip zip arj lhasa jlha arc mv find chmod stat rm head grep mktemp env cat cp ln bash sh; do
  printf '#!/bin/sh\ntouch "%s"\nexit 0\n' "$search_mark" >"$work/search/work/$tool"
  chmod 755 "$work/search/work/$tool"
done
mkdir -p "$work/search/work/sub"
cp -- "$work/search/work/unzip" "$work/search/work/sub/unzip"
tools_mark=$work/search/tools-ran
printf '#!/bin/sh\ntouch "%s"\nexec /usr/bin/unzip "$@"\n' "$tools_mark" >"$work/search/tools [1]/unzip"
chmod 755 "$work/search/tools [1]/unzip"
for fmt in zip lha arj arc; do
  case $fmt in
  zip) unpack=(pkunzip -o) ;;
  lha) unpack=(lha e) ;;
  arj) unpack=(arj e) ;;
  arc) unpack=(pak e) ;;
  esac
  for planted_path in ":$PATH" ".:$PATH" "sub:$PATH" "$PATH::" "$work/search/work:$PATH"; do
    rm -f -- "$search_mark"
    check "$fmt: ${unpack[*]} with PATH=${planted_path:0:24}... succeeds" bash -c \
      'cd "$1" && PATH=$2 "$3" "$4" "$5" "*.*" >/dev/null 2>&1' _ \
      "$work/search/work" "$planted_path" "$here/${unpack[0]}" "${unpack[1]}" "$work/trip-$fmt/in/mybbs.rep"
    check "$fmt: no planted program ran with PATH=${planted_path:0:24}..." test ! -e "$search_mark"
  done
done
rm -f -- "$tools_mark"
check "pkunzip finds unzip in a PATH directory named with a blank and brackets" bash -c \
  'cd "$1" && PATH=$2 pkunzip -o "$3" "*.*" >/dev/null 2>&1' _ \
  "$work/search/work" "$here:$work/search/tools [1]:$PATH" "$work/trip-zip/in/mybbs.rep"
check "the unzip in that directory ran" test -e "$tools_mark"

# ---------------------------------------------------------------------------
# Installed as the door has them: copies in a helper directory of their own
# (lib/satchel, with archiver-lib.sh beside them), links as in the build
# tree, and a sysop's own copies in another directory. The door runs a front
# end by the path it found and puts the helper directories first on PATH;
# whatever PATH holds (the front ends before the real programs, after them,
# in several directories, twice), each front end runs the real program and
# never itself or another front end. A front end that ran itself would never
# end: `timeout` turns that into a failure.
installed=$work/installed
mkdir -p "$installed/lib/satchel" "$installed/sysop" "$installed/links"
for f in pkzip pkunzip lha arj pak archiver-lib.sh; do
  cp -- "$here/$f" "$installed/lib/satchel/$f"
  ln -s -- "$here/$f" "$installed/links/$f"
done
for f in arj lha archiver-lib.sh; do cp -- "$here/$f" "$installed/sysop/$f"; done
helpers=$installed/lib/satchel
path_orders=(
  "$helpers:$system_path"
  "$helpers:$system_path:$helpers"
  "$installed/sysop:$helpers:$system_path:$helpers:$installed/links"
  "$installed/links:$system_path:$installed/links"
  "$system_path:$helpers"
)
# front end to run|pack words|unpack words
installed_cases=(
  "lib/satchel/arj|a T.QWK *.*|e T.REP *.*"
  "lib/satchel/lha|a /m T.QWK *.*|e T.REP *.*"
  "lib/satchel/pkzip|T.QWK *.*|"
  "lib/satchel/pkunzip||-o T.REP *.*"
  "lib/satchel/pak|a T.QWK *.*|e T.REP *.*"
  "sysop/arj|a T.QWK *.*|e T.REP *.*"
  "links/lha|a /m T.QWK *.*|e T.REP *.*"
)
n=0
for order in "${path_orders[@]}"; do
  n=$((n + 1))
  for row in "${installed_cases[@]}"; do
    IFS='|' read -r front pack unpack <<<"$row"
    d=$installed/run-$n-${front//\//-}
    mkdir -p "$d/pack" "$d/unpack"
    printf 'one\r\n' >"$d/pack/ONE.DAT"
    printf '\x00\x01\xff' >"$d/pack/TWO.NDX"
    if [ -n "$pack" ]; then
      read -r -a words <<<"$pack"
      check "PATH order $n: $front $pack succeeds" \
        bash -c 'cd "$1" && PATH=$2 timeout 120 "$3" "${@:4}" >/dev/null 2>&1' _ \
        "$d/pack" "$order" "$installed/$front" "${words[@]}"
    else
      # pkunzip's case: the packet made by the real zip.
      (cd -- "$d/pack" && zip -q T.QWK ONE.DAT TWO.NDX)
    fi
    cp -- "$d/pack/T.QWK" "$d/unpack/T.REP" 2>/dev/null
    if [ -n "$unpack" ]; then
      read -r -a words <<<"$unpack"
      check "PATH order $n: $front $unpack succeeds" \
        bash -c 'cd "$1" && PATH=$2 timeout 120 "$3" "${@:4}" >/dev/null 2>&1' _ \
        "$d/unpack" "$order" "$installed/$front" "${words[@]}"
      check "PATH order $n: $front unpacks what was packed" bash -c \
        'cmp -s "$1/pack/ONE.DAT" "$1/unpack/"[Oo][Nn][Ee].[Dd][Aa][Tt] &&
         cmp -s "$1/pack/TWO.NDX" "$1/unpack/"[Tt][Ww][Oo].[Nn][Dd][Xx]' _ "$d"
    else
      check "PATH order $n: $front made a zip archive" has_magic "$d/pack/T.QWK" 0 'PK\003\004'
    fi
  done
done

# A work directory deep in the file system (arc takes no archive name of
# more than 84 characters): every front end packs and unpacks there.
deep=$work/deep/$(printf 'd%.0s' {1..60})/$(printf 'e%.0s' {1..60})/WORK1
for row in "pkzip|pkunzip -o" "lha a /m|lha e" "arj a|arj e" "pak a /c|pak e" "pak a|pak e"; do
  IFS='|' read -r pack unpack <<<"$row"
  rm -rf -- "$deep"
  mkdir -p "$deep/in"
  printf 'deep\r\n' >"$deep/MESSAGES.DAT"
  read -r -a words <<<"$pack"
  check "deep directory: $pack succeeds" bash -c 'cd "$1" && "${@:2}" MYBBS.QWK "*.*" >/dev/null 2>&1' _ "$deep" "${words[@]}"
  cp -- "$deep/MYBBS.QWK" "$deep/in/MYBBS.REP" 2>/dev/null
  read -r -a words <<<"$unpack"
  check "deep directory: $unpack succeeds" bash -c 'cd "$1" && "${@:2}" MYBBS.REP "*.*" >/dev/null 2>&1' _ "$deep/in" "${words[@]}"
  check "deep directory: $unpack gives the file back" bash -c \
    'cmp -s "$1/MESSAGES.DAT" "$1/in/"[Mm][Ee][Ss][Ss][Aa][Gg][Ee][Ss].[Dd][Aa][Tt]' _ "$deep"
done

# ---------------------------------------------------------------------------
# DOS patterns choose the files: command tail after the archive name, and the
# names that must be packed (sorted). `*` fills the rest of its part, what
# follows it there is ignored, and `?` may stand past the end of a part.
mkdir -p "$work/patterns"
cd -- "$work/patterns" || exit 1
for f in MESSAGES.DAT control.dat 000.NDX NOEXT AB.DAT ABC.DAT; do printf '%s' "$f" >"$f"; done
mkdir SUB.DAT
pattern_cases=(
  "*.*|000.NDX AB.DAT ABC.DAT MESSAGES.DAT NOEXT control.dat"
  "*|NOEXT"
  "*.DAT|AB.DAT ABC.DAT MESSAGES.DAT control.dat"
  "AB?.DAT|AB.DAT ABC.DAT"
  "A*Z.D*|AB.DAT ABC.DAT"
  "CONTROL.DAT|control.dat"
  "*.NDX NOEXT|000.NDX NOEXT"
)
for row in "${pattern_cases[@]}"; do
  IFS='|' read -r tail want <<<"$row"
  rm -f P.ZIP
  pkzip "P.ZIP $tail" >/dev/null 2>&1
  got=$(unzip -Z1 P.ZIP 2>/dev/null | sort | tr '\n' ' ')
  check "pkzip P.ZIP $tail packs: $want" test "$got" = "$want "
done
# Unpacking takes the patterns too, in any case.
mkdir -p some
(cd some && pkunzip -o ../P.ZIP '*.ndx' >/dev/null 2>&1)
check "pkunzip -o P.ZIP *.ndx unpacks 000.NDX alone" test "$(ls some)" = 000.NDX

# ---------------------------------------------------------------------------
# Limits. An archive with more members than SATCHEL_UNPACK_MEMBERS ends with
# exit code 4, one that unpacks to more than SATCHEL_UNPACK_MEGABYTES with 3;
# either leaves the directory as it was. A bomb is refused before it is
# written: the front end runs under a file size limit of 2 MB of its own, so
# writing the 4 MB member would end it with SIGXFSZ instead of exit code 3.
# Archives are made by the front ends from directories of numbered files.

# limit_unpack ARCHIVE_DIR UNPACK_TAIL PROGRAM [VAR=VALUE...]: unpacks with
# the limits given into ARCHIVE_DIR/out (made empty first); the exit code.
limit_unpack() {
  local dir=$1 tail=$2 prog=$3
  shift 3
  rm -rf -- "$dir/out"
  mkdir -p "$dir/out"
  (cd -- "$dir/out" && ulimit -S -f 2048 && env "$@" "$prog" "$tail" >/dev/null 2>&1)
}
# members DIR COUNT BYTES: COUNT files M1.TXT ... of BYTES zero bytes each.
members() {
  mkdir -p "$1"
  for ((i = 1; i <= $2; i++)); do head -c "$3" /dev/zero >"$1/M$i.TXT"; done
}
limit_formats=(
  "zip|pkzip ../A.REP *.*|pkunzip|-o ..\\A.REP *.*"
  "lha|lha a ../A.REP *.*|lha|e ..\\A.REP *.*"
  "arj|arj a ../A.REP *.*|arj|e ..\\A.REP *.*"
  "arc|pak a ../A.REP *.*|pak|e ..\\A.REP *.*"
)
# Contents: members, bytes each, settings, expected exit code.
limit_cases=(
  "20|1|SATCHEL_UNPACK_MEMBERS=20|0"
  "21|1|SATCHEL_UNPACK_MEMBERS=20|4"
  "1|1000000|SATCHEL_UNPACK_MEGABYTES=1|0"
  "1|4194304|SATCHEL_UNPACK_MEGABYTES=1|3"
  "3|400000|SATCHEL_UNPACK_MEGABYTES=1|3"
)
for row in "${limit_formats[@]}"; do
  IFS='|' read -r fmt pack prog tail <<<"$row"
  read -r -a words <<<"$pack"
  for case_row in "${limit_cases[@]}"; do
    IFS='|' read -r count bytes setting want <<<"$case_row"
    d=$work/limit-$fmt-$count-$bytes
    members "$d/in" "$count" "$bytes"
    (cd -- "$d/in" && "${words[@]}" >/dev/null 2>&1)
    limit_unpack "$d" "$tail" "$prog" "$setting"
    got=$?
    check "$fmt: $count member(s) of $bytes bytes with $setting: exit code $want (got $got)" test "$got" -eq "$want"
    if [ "$want" -eq 0 ]; then
      check "$fmt: $count member(s) of $bytes bytes unpacked whole" same_tree "$d/in" "$d/out"
    else
      check "$fmt: $count member(s) of $bytes bytes with $setting: nothing left" \
        test -z "$(find "$d/out" -mindepth 1 -print -quit)"
    fi
  done
done

# A file size limit the door was started with, hard and soft (a sysop's ulimit -f in
# the door script), far below the front ends' own: a small packet unpacks
# whole all the same, as the front ends only ever lower a limit.
for row in "${limit_formats[@]}"; do
  IFS='|' read -r fmt pack prog tail <<<"$row"
  d=$work/limit-$fmt-20-1
  rm -rf -- "$d/out"
  mkdir -p "$d/out"
  (cd -- "$d/out" && ulimit -f 4096 && "$prog" "$tail" >/dev/null 2>&1)
  got=$?
  check "$fmt: unpacks under a hard file size limit of 4 MB (got $got)" test "$got" -eq 0
  check "$fmt: unpacked whole under a hard file size limit" same_tree "$d/in" "$d/out"
done

# Many members unpack whole with the defaults (time in proportion to the
# members; the README gives a measured figure).
members "$work/many/in" 5000 16
(cd -- "$work/many/in" && pkzip ../A.REP '*.*' >/dev/null 2>&1)
check "5000 members unpack" limit_unpack "$work/many" "-o ..\\A.REP *.*" pkunzip
# (diff rather than same_tree, which compares every name with every other.)
check "5000 members unpacked whole" diff -r "$work/many/in" "$work/many/out"

# ---------------------------------------------------------------------------
# Failures: exit code non-zero, and nothing left behind but what was there.
mkdir -p "$work/fail"
cd -- "$work/fail" || exit 1
head -c 3000 /dev/zero | tr '\0' 'Z' >JUNK.REP
printf 'x' >ONLY.DAT
for fmt in zip lha arj arc; do
  head -c "$(($(stat -c %s "$work/trip-$fmt/in/mybbs.rep") / 2))" \
    "$work/trip-$fmt/in/mybbs.rep" >"HALF$fmt.REP"
done
failures=(
  "pkunzip -o NOPE.REP *.*"
  "lha e NOPE.REP *.*"
  "arj e NOPE.REP *.*"
  "pak e NOPE.REP *.*"
  "pkunzip -o JUNK.REP *.*"
  "lha e JUNK.REP *.*"
  "arj e JUNK.REP *.*"
  "pak e JUNK.REP *.*"
  "pkunzip -o HALFzip.REP *.*"
  "lha e HALFlha.REP *.*"
  "arj e HALFarj.REP *.*"
  "pak e HALFarc.REP *.*"
  "pkzip NEW.QWK NOPE.DAT"
  "lha a /m NEW.QWK NOPE.DAT"
  "arj a NEW.QWK ONLY.DAT NOPE.DAT"
  "pak a NEW.QWK NOPE.DAT"
  "pkzip NEW.QWK EMPTY\\*.*"
  "pkunzip -z JUNK.REP *.*"
  "lha q JUNK.REP *.*"
)
mkdir -p EMPTY
before=$(find . | sort)
for line in "${failures[@]}"; do
  read -r -a words <<<"$line"
  check "$line fails" fails "${words[@]}"
  check "$line leaves nothing behind" test "$(find . | sort)" = "$before"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
