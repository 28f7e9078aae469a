# Shared part of the archiver front ends pkzip, pkunzip, lha, arj and pak.
# Each front end sources this file from its own directory and calls
# archiver_compress or archiver_expand with the tool it drives.
#
# What every front end does the same way:
# - The arguments are joined with blanks and split into words again, as a DOS
#   program parses its command tail, so "MYBBS.QWK *.*" passed as one argument
#   works like two. DOS file names hold no blanks.
# - `\` in a path becomes `/`. Each path component that does not exist as
#   written is looked up case-insensitively, so MYBBS.REP finds mybbs.rep.
# - File patterns are DOS wildcards, matched case-insensitively against plain
#   files (no directories, no symbolic links): `*.*` is every file, with or
#   without an extension; `*` fills the rest of the name or the extension and
#   `?` is one character or none at the end of that part.
# - Compression always writes a fresh archive: it is built in a private
#   temporary directory beside the target and renamed over it at the end. The
#   archive itself is never packed into itself. A pattern that matches no file
#   is an error, because the real archivers would quietly skip it.
# - Expansion never writes outside the current directory: the archive is
#   unpacked into a fresh private temporary directory inside it, with the
#   archiver's own junk-paths option, and only plain files are then moved up by
#   their base name. A name that still holds `\` or `:` (archives made on
#   Linux keep them as ordinary characters) is stored under the part after
#   the last of them, and a name with nothing usable left is refused; each is
#   said on standard error ("stored ..\X as X", "refused ..\"). An existing
#   file of the same name in any case is replaced. Every file moved ends
#   plain: read-write for its owner, at most read for others, never
#   executable, set-user-ID or set-group-ID, whatever mode the archive kept.
#   Symbolic links are never moved. Nothing is moved when the archiver
#   reports an error.
# - Programs (the archivers and the tools used here) are found only in the
#   absolute directories of PATH that are neither the current directory nor
#   inside it: the current directory is the door's work directory, where a
#   caller's files lie. Empty and relative PATH entries are dropped.
# - Unpacking may use at most SATCHEL_UNPACK_CPU_SECONDS seconds of processor
#   time per archiver run (default 60, far beyond any real reply packet); an
#   archiver stopped for it is an error.
# - An archive may unpack to at most SATCHEL_UNPACK_MEGABYTES megabytes
#   (default 64) in at most SATCHEL_UNPACK_MEMBERS members (default 10000),
#   or nothing of it is unpacked. The members are counted from the archive's
#   listing and their bytes by unpacking to a pipe that is cut off after the
#   limit, before anything is written: sizes in a listing can lie, and a
#   bomb must never fill the disk. The unpacking itself then runs with a
#   file size limit, and what landed is counted again. These limits are
#   only ever lowered: a lower one the door was started with, soft or hard,
#   is kept.
# - Unpacking takes time in proportion to what is unpacked: the members are
#   moved up in one pass, all but the renamed ones by a single mv.
# - Exit code 0 means success; anything else is failure: 1 for an error of the
#   archive or the files, 2 for a command line that is not understood, 3 for
#   an archive that unpacks to more than the size limit, 4 for one with more
#   members than the limit.
# - The archivers never read the caller's keyboard: their input is /dev/null.

set -u
export LC_ALL=C
shopt -s nullglob dotglob

# PATH without empty or relative entries and without the current directory
# or anything inside it, before any program is looked for. The system's own
# program directories follow PATH's, so a PATH that lacks the archivers (or
# none at all) still finds them.
archiver_clean_path() {
  local here dir real
  local -a parts=() kept=()
  here=$(pwd -P) || return 1
  IFS=: read -r -a parts <<<"${PATH:-}:/usr/local/bin:$(getconf PATH 2>/dev/null || echo /usr/bin:/bin)"
  for dir in "${parts[@]}"; do
    [[ $dir == /* ]] || continue
    real=$(cd -P -- "$dir" 2>/dev/null && pwd -P) || continue
    [ "$real" = "$here" ] && continue
    [ "$here" != / ] && [[ $real == "$here"/* ]] && continue
    kept+=("$dir")
  done
  PATH=$(IFS=:; printf '%s' "${kept[*]}")
  export PATH
  hash -r
}
archiver_clean_path || exit 1

archiver_prog=${0##*/}
archiver_cpu_seconds=${SATCHEL_UNPACK_CPU_SECONDS:-60}
[[ $archiver_cpu_seconds =~ ^[1-9][0-9]{0,5}$ ]] || archiver_cpu_seconds=60
archiver_max_megabytes=${SATCHEL_UNPACK_MEGABYTES:-64}
[[ $archiver_max_megabytes =~ ^[1-9][0-9]{0,5}$ ]] || archiver_max_megabytes=64
archiver_max_bytes=$((archiver_max_megabytes * 1024 * 1024))
archiver_max_members=${SATCHEL_UNPACK_MEMBERS:-10000}
[[ $archiver_max_members =~ ^[1-9][0-9]{0,6}$ ]] || archiver_max_members=10000
archiver_temps=()

archiver_cleanup() {
  local d
  for d in "${archiver_temps[@]}"; do
    [ -n "$d" ] && rm -rf -- "$d"
  done
}
trap archiver_cleanup EXIT
trap 'exit 1' INT TERM HUP

archiver_fail() {
  echo "$archiver_prog: $1" >&2
  exit "${2:-1}"
}

archiver_usage() {
  archiver_fail "$1" 2
}

# archiver_words ARGS...: the DOS command tail as words, in archiver_words_out.
archiver_words() {
  archiver_words_out=()
  [ $# -eq 0 ] && return 0
  read -r -a archiver_words_out <<<"$*"
}

# archiver_is_switch WORD: true for a DOS or Unix style switch such as /m or -o
# (a slash or dash and then letters or digits only, so a path never is one).
archiver_is_switch() {
  [[ $1 =~ ^[-/][A-Za-z0-9]+$ ]]
}

# archiver_find_entry DIR NAME: the name of the entry of DIR that is NAME,
# exactly or else in another case; fails when there is none.
archiver_find_entry() {
  local dir=$1 name=$2 p e
  if [ -e "$dir/$name" ] || [ -L "$dir/$name" ]; then
    archiver_entry=$name
    return 0
  fi
  for p in "$dir"/*; do
    e=${p##*/}
    if [ "${e^^}" = "${name^^}" ]; then
      archiver_entry=$e
      return 0
    fi
  done
  return 1
}

# archiver_host_path DOSPATH: the host path, in archiver_path: separators
# translated, each existing component found in any case, the rest as written.
archiver_host_path() {
  local text=${1//\\//} out="" comp rest
  if [ "${text:0:1}" = "/" ]; then
    out="/"
    text=${text#/}
  fi
  while [ -n "$text" ]; do
    comp=${text%%/*}
    if [ "$comp" = "$text" ]; then rest=""; else rest=${text#*/}; fi
    text=$rest
    [ -z "$comp" ] && continue
    if [ "$comp" != "." ] && [ "$comp" != ".." ] &&
      archiver_find_entry "${out:-.}" "$comp"; then
      comp=$archiver_entry
    fi
    if [ -z "$out" ] || [ "$out" = "/" ]; then out=$out$comp; else out=$out/$comp; fi
  done
  archiver_path=${out:-.}
}

# archiver_match_part PATTERN PART: one part (name or extension) of a DOS
# wildcard against the same part of a name; both already upper-cased.
archiver_match_part() {
  local pat=$1 part=$2 i c
  for ((i = 0; i < ${#pat}; i++)); do
    c=${pat:i:1}
    [ "$c" = "*" ] && return 0
    if ((i >= ${#part})); then
      [ "$c" = "?" ] && continue
      return 1
    fi
    [ "$c" != "?" ] && [ "$c" != "${part:i:1}" ] && return 1
  done
  ((${#part} <= ${#pat}))
}

# archiver_dos_match PATTERN NAME: DOS wildcard match, split at the last dot.
archiver_dos_match() {
  local pat=${1^^} name=${2^^} pn pe nn ne
  [ -z "$name" ] || [ "$name" = "." ] || [ "$name" = ".." ] && return 1
  if [[ $pat == *.* ]]; then pn=${pat%.*} pe=${pat##*.}; else pn=$pat pe=""; fi
  if [[ $name == *.* ]]; then nn=${name%.*} ne=${name##*.}; else nn=$name ne=""; fi
  archiver_match_part "$pn" "$nn" && archiver_match_part "$pe" "$ne"
}

# archiver_find_tool NAME: the real program NAME along PATH, in archiver_tool,
# passing over these front ends (one of them may be called arj or lha).
archiver_find_tool() {
  local name=$1 dir cand
  local -a dirs=()
  IFS=: read -r -a dirs <<<"$PATH"
  for dir in "${dirs[@]}"; do
    [ -n "$dir" ] || continue
    cand=$dir/$name
    [ -f "$cand" ] && [ -x "$cand" ] || continue
    head -c 4096 -- "$cand" 2>/dev/null | grep -aq 'satchel-archiver-front-end' && continue
    archiver_tool=$cand
    return 0
  done
  archiver_fail "cannot find the program $name on PATH (install its package)"
}

# archiver_archive_name DOSPATH DEFAULT_EXT: the archive's host path, in
# archiver_archive; a name without an extension gets DEFAULT_EXT, as the DOS
# archivers add theirs.
archiver_archive_name() {
  local name=$1 base
  base=${name//\\//}
  base=${base##*/}
  [ -z "$base" ] && archiver_usage "no archive name"
  [[ $base == *.* ]] || name=$name.$2
  archiver_host_path "$name"
  archiver_archive=$archiver_path
}

archiver_dir_of() {
  case $1 in
  */*) archiver_dir=${1%/*} ;;
  *) archiver_dir=. ;;
  esac
  [ -z "$archiver_dir" ] && archiver_dir=/
}

# archiver_compress ADD_FUNCTION DEFAULT_EXT ARCHIVE [PATTERN...]: packs the
# plain files that match the patterns (default *.*) into a fresh ARCHIVE.
# ADD_FUNCTION ABS_ARCHIVE NAME... is run in each source directory and adds
# the named files (given as ./NAME) to the archive.
archiver_compress() {
  local add=$1 ext=$2
  shift 2
  [ $# -ge 1 ] || archiver_usage "no archive name"
  archiver_archive_name "$1" "$ext"
  local archive=$archiver_archive
  shift
  local patterns=("$@")
  [ ${#patterns[@]} -eq 0 ] && patterns=("*.*")

  local -A seen=()
  local -a dirs=() files=()
  local pattern host dir pat p e found
  for pattern in "${patterns[@]}"; do
    host=${pattern//\\//}
    if [[ $host == */* ]]; then
      archiver_dir_of "$host"
      archiver_host_path "$archiver_dir"
      dir=$archiver_path
      pat=${host##*/}
    else
      dir=. pat=$host
    fi
    [ -n "$pat" ] || archiver_usage "no file name in $pattern"
    [ -d "$dir" ] || archiver_fail "no such directory for $pattern"
    found=0
    for p in "$dir"/*; do
      e=${p##*/}
      [ -f "$p" ] && [ ! -L "$p" ] || continue
      archiver_dos_match "$pat" "$e" || continue
      found=1
      [ -e "$archive" ] && [ "$p" -ef "$archive" ] && continue
      [ -n "${seen[$p]+x}" ] && continue
      seen[$p]=1
      dirs+=("$dir")
      files+=("$e")
    done
    [ $found -eq 1 ] || archiver_fail "no file matches $pattern"
  done
  [ ${#files[@]} -gt 0 ] || archiver_fail "nothing to pack"

  archiver_dir_of "$archive"
  local outdir=$archiver_dir
  [ -d "$outdir" ] || archiver_fail "no such directory for $archive"
  [ -d "$archive" ] && [ ! -L "$archive" ] && archiver_fail "$archive is a directory"
  local tmp
  tmp=$(mktemp -d "$outdir/.satchel-pack.XXXXXX") || archiver_fail "cannot make a temporary directory"
  archiver_temps+=("$tmp")
  tmp=$(cd -- "$tmp" && pwd -P) || archiver_fail "cannot enter $tmp"
  local out=$tmp/${archive##*/}

  # One run of the archiver per source directory, so that every file is
  # stored under its bare name.
  local i j names
  for ((i = 0; i < ${#files[@]}; i++)); do
    [ -z "${files[i]}" ] && continue
    names=()
    for ((j = i; j < ${#files[@]}; j++)); do
      if [ -n "${files[j]}" ] && [ "${dirs[j]}" = "${dirs[i]}" ]; then
        names+=("./${files[j]}")
        files[j]=""
      fi
    done
    (cd -- "${dirs[i]}" && "$add" "$out" "${names[@]}" </dev/null) ||
      archiver_fail "the archiver reported an error"
  done
  [ -f "$out" ] || archiver_fail "the archiver made no archive"
  mv -f -T -- "$out" "$archive" || archiver_fail "cannot write $archive"
}

# archiver_listed_count LISTING: the member count of an archiver's listing,
# from its last line ("Total N ...", "N files ..."), in archiver_count.
archiver_listed_count() {
  local last=${1##*$'\n'}
  [[ $last =~ ^[[:space:]]*(Total[[:space:]]+)?([0-9]+)([[:space:]]|$) ]] || return 1
  archiver_count=${BASH_REMATCH[2]}
}

# archiver_lower_limit FLAG VALUE: lowers the soft limit ulimit -FLAG to
# VALUE when it is higher (or unlimited), and never raises it: a limit the
# sysop set for the door, soft or hard, stays in force and is no error.
archiver_lower_limit() {
  local now
  now=$(ulimit -S "-$1") || return 1
  if [ "$now" = unlimited ] || ((now > $2)); then
    ulimit -S "-$1" "$2"
  fi
}

# archiver_bounded ARCHIVE TOOL: checks, before anything is written, that
# ARCHIVE holds at most the member limit and unpacks to at most the size
# limit. TOOL_count ABS_ARCHIVE prints the number of members, TOOL_print
# ABS_ARCHIVE writes every member's bytes to its standard output; each runs
# with the processor time bounded. A refusal ends the front end.
archiver_bounded() {
  local abs=$1 tool=$2 members size status
  members=$(archiver_lower_limit t "$archiver_cpu_seconds" && "${tool}_count" "$abs" </dev/null 2>/dev/null) ||
    archiver_fail "the archiver reported an error or ran out of time; nothing was unpacked"
  [[ $members =~ ^[0-9]+$ ]] || archiver_fail "cannot count the members of $abs; nothing was unpacked"
  if ((${#members} > 9 || members > archiver_max_members)); then
    archiver_fail "$abs holds $members members, more than $archiver_max_members; nothing was unpacked" 4
  fi
  # The pipe is cut off one byte past the limit, so a bomb costs no more
  # than the limit's worth of processor time and no disk at all.
  size=$(
    archiver_lower_limit t "$archiver_cpu_seconds" || exit 1
    "${tool}_print" "$abs" </dev/null 2>/dev/null | head -c "$((archiver_max_bytes + 1))" | wc -c
    exit "${PIPESTATUS[0]}"
  )
  status=$?
  [[ $size =~ ^[0-9]+$ ]] || archiver_fail "cannot measure $abs; nothing was unpacked"
  ((size <= archiver_max_bytes)) ||
    archiver_fail "$abs unpacks to more than $archiver_max_megabytes MB; nothing was unpacked" 3
  ((status == 0)) || archiver_fail "the archiver reported an error or ran out of time; nothing was unpacked"
}

# archiver_expand TOOL DEFAULT_EXT ARCHIVE [PATTERN...]: unpacks the files of
# ARCHIVE whose names match the patterns (default *.*) into the current
# directory. TOOL_extract ABS_ARCHIVE is run in an empty temporary directory
# and unpacks every file there; TOOL_count and TOOL_print are described at
# archiver_bounded.
archiver_expand() {
  local tool=$1 ext=$2
  shift 2
  [ $# -ge 1 ] || archiver_usage "no archive name"
  archiver_archive_name "$1" "$ext"
  local archive=$archiver_archive
  shift
  local patterns=("$@") pattern
  [ ${#patterns[@]} -eq 0 ] && patterns=("*.*")
  for pattern in "${patterns[@]}"; do
    [[ $pattern == */* || $pattern == *\\* ]] && archiver_usage "a file pattern holds no directory: $pattern"
  done
  [ -f "$archive" ] || archiver_fail "cannot find the archive $archive"

  archiver_dir_of "$archive"
  local abs
  abs=$(cd -- "$archiver_dir" && pwd -P)/${archive##*/} || archiver_fail "cannot reach $archive"
  archiver_bounded "$abs" "$tool"
  local tmp
  tmp=$(mktemp -d ./.satchel-unpack.XXXXXX) || archiver_fail "cannot make a temporary directory"
  archiver_temps+=("$tmp")

  # A hostile archive can set an archiver spinning for ever (arj does on an
  # entry named ..\X): its processor time is bounded, so the door gets
  # its answer. No file it writes may pass the size limit (ulimit -f counts
  # kilobytes).
  (cd -- "$tmp" && archiver_lower_limit t "$archiver_cpu_seconds" &&
    archiver_lower_limit f "$((archiver_max_bytes / 1024 + 1))" &&
    "${tool}_extract" "$abs" </dev/null) ||
    archiver_fail "the archiver reported an error or ran out of time; nothing was unpacked"

  # Every file ends plain: read-write for its owner, at most read for
  # others, never executable, set-user-ID or set-group-ID.
  find "$tmp" -type f -exec chmod u=rw,g-wxs,o-wxt -- {} + ||
    archiver_fail "cannot set the mode of the unpacked files"

  # The entries already here by upper-case name, looked at once rather than
  # once a member.
  local -A here=() is_dir=() from=() to=()
  local p e
  for p in ./*; do
    e=${p#./}
    here[${e^^}]=$e
    [ -d "$p" ] && [ ! -L "$p" ] && is_dir[${e^^}]=1
  done

  local record f size sent base key ok total=0 count=0
  while IFS= read -r -d '' record; do
    size=${record%% *}
    f=${record#* }
    # What landed is held to the limits again, whatever the archiver
    # said beforehand.
    total=$((total + size))
    count=$((count + 1))
    ((total <= archiver_max_bytes)) ||
      archiver_fail "$archive unpacks to more than $archiver_max_megabytes MB; nothing was unpacked" 3
    ((count <= archiver_max_members)) ||
      archiver_fail "$archive holds more than $archiver_max_members members; nothing was unpacked" 4
    sent=${f##*/}
    # The last part after a backslash or a drive's colon.
    base=${sent##*[\\:]}
    if [ -z "$base" ] || [ "$base" = "." ] || [ "$base" = ".." ]; then
      echo "$archiver_prog: refused $sent" >&2
      continue
    fi
    ok=0
    for pattern in "${patterns[@]}"; do
      archiver_dos_match "$pattern" "$base" && ok=1 && break
    done
    [ $ok -eq 1 ] || continue
    [ "$base" != "$sent" ] && echo "$archiver_prog: stored $sent as $base" >&2
    key=${base^^}
    [ -n "${here[$key]+x}" ] || here[$key]=$base
    [ -n "${is_dir[$key]+x}" ] && archiver_fail "${here[$key]} is a directory"
    # A later member of the same name replaces an earlier one.
    from[$key]=$f
    to[$key]=${here[$key]}
  done < <(find "$tmp" -type f -printf '%s %p\0')
  [ ${#from[@]} -gt 0 ] || archiver_fail "no file unpacked from $archive"

  # rename(2) replaces a symbolic link in the way instead of following it.
  # Members that keep their names go up together; the others one by one.
  local -a same=()
  for key in "${!from[@]}"; do
    f=${from[$key]}
    if [ "${f##*/}" = "${to[$key]}" ]; then
      same+=("$f")
    else
      mv -f -T -- "$f" "./${to[$key]}" || archiver_fail "cannot write ${to[$key]}"
    fi
  done
  if [ ${#same[@]} -gt 0 ]; then
    printf '%s\0' "${same[@]}" | xargs -0 mv -f -t . -- || archiver_fail "cannot move the unpacked files"
  fi
}
