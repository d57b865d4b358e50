# shellcheck shell=bash
# What the project's scripts share; sourced, never run. A script moves to the repository's top
# itself, sources this file and keeps only its own steps. Sourcing defines variables and
# functions and changes nothing else, so programs that wine-run starts keep their folder.

tavrelon_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# Everything the Windows checks build or fetch, kept between runs: src/ (Debian's sources),
# prefix/ (the libraries cross-built from them), build/, qt/ (the cross-built Qt), apt/ (the
# private apt state that fetches sources) and the wine prefixes.
tavrelon_cache=${TAVRELON_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrelon-windows}
tavrelon_qt=${TAVRELON_WINDOWS_QT:-$tavrelon_cache/qt}
# The other cross-built libraries; the DLLs among them (libheif's, libde265's) are in its bin/.
tavrelon_prefix=${TAVRELON_WINDOWS_PREFIX:-$tavrelon_cache/prefix}
# The display the script was started with, for window programs after a console one unset it.
tavrelon_display=${tavrelon_display-${DISPLAY-}}
tavrelon_wine_prefixes=()

# The project's version, from CMakeLists.txt's project(VERSION).
project_version() {
    sed -n 's/^project(tavrelon VERSION \([0-9.]*\).*/\1/p' "$tavrelon_root/CMakeLists.txt"
}

# Says MESSAGE on standard error under the script's name and exits 1; first saves a screenshot
# of the display to $failure_screenshot when the script set that.
fail() {
    echo "$(basename "$0"): $*" >&2
    if [ -n "${failure_screenshot:-}" ]; then
        import -window root "$failure_screenshot" 2>/dev/null || true
    fi
    exit 1
}

# Installs those of the given Debian packages that are missing, and nothing when all are there.
install_missing() {
    local package missing=()
    for package; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Fetches a Debian source package into the current folder: the newest version whose files the
# archive still serves (security updates' sources may be missing from the mirror). The source
# index lives in a private apt state under the cache, so the machine's own apt configuration is
# never changed.
fetch_source() {
    local package=$1 state=$tavrelon_cache/apt
    local options=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/sources"
        -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache" -o "Dir::State::Status=/var/lib/dpkg/status")
    # Root fetches as itself: the private folders are not open to apt's sandbox user.
    [ "$(id -u)" -ne 0 ] || options+=(-o "APT::Sandbox::User=root")
    if [ ! -f "$state/.updated" ]; then
        mkdir -p "$state/sources" "$state/lists/partial" "$state/cache/archives/partial"
        # The machine's own archives, as source archives.
        local file
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -f "$file" ] || continue
            sed 's/^Types:.*/Types: deb-src/' "$file" >"$state/sources/$(basename "$file")"
        done
        if [ -z "$(ls -A "$state/sources")" ]; then
            local codename
            codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
            printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
                "$codename" "$codename" >"$state/sources/debian.sources"
        fi
        apt-get "${options[@]}" update -qq && touch "$state/.updated"
    fi
    local version
    for version in $(apt-cache "${options[@]}" showsrc "$package" | awk '/^Version:/ {print $2}' | sort -r -V -u); do
        if apt-get "${options[@]}" source -qq --only-source "$package=$version" >/dev/null 2>&1; then
            return 0
        fi
    done
    echo "no version of $package's source could be fetched" >&2
    return 1
}

# The folder that fetch_source unpacked the Debian source PACKAGE into under the cache's src/, or
# nothing if it has not been fetched.
source_folder() {
    find "$tavrelon_cache/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" 2>/dev/null | sort | head -1
}

# Runs the calling script again under a virtual 1024x768 display, unless it already runs under
# one that this did. Call it as `under_xvfb "$@"` before the script's first step.
under_xvfb() {
    [ -z "${TAVRELON_UNDER_XVFB:-}" ] || return 0
    export TAVRELON_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$tavrelon_root/scripts/$(basename "$0")" "$@"
}

# Makes the temporary folder $work. When the script exits, the wine servers of the prefixes that
# use_wine chose are stopped (a prefix may lie inside the folder) and the folder is removed.
make_work_folder() {
    work=$(mktemp -d)
    trap tavrelon_clean_up EXIT
}
tavrelon_clean_up() {
    local prefix
    for prefix in "${tavrelon_wine_prefixes[@]}"; do
        WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null || true
    done
    rm -rf "$work"
}

# A path of this machine as Windows programs under wine see it, on drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Sets wine up for the programs the script starts from now on: PREFIX as the wine prefix, no
# debug output, no offer to install Mono or Gecko, and a UTF-8 locale so that Chinese file names
# reach the Linux file system intact. MODE is console (no display: no window can open) or window
# (the script's display). Keep console and window programs in prefixes of their own: a prefix
# once started without a display fails to open windows later.
use_wine() {
    local prefix=$1 mode=$2
    export WINEPREFIX=$prefix WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
    if [ "$mode" = window ]; then
        export DISPLAY=$tavrelon_display
    else
        unset DISPLAY
    fi
    tavrelon_wine_prefixes+=("$prefix")
}

# The folder of the cross compiler's runtime DLLs (libstdc++, libgcc).
mingw_runtime() { dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)"; }

# Puts the cross compiler's runtime, the mingw libraries, the cross-built Qt and the cross-built
# libraries' DLLs (libheif, libde265) on the DLL path of the programs wine starts. A check of what
# users get leaves it out, so a missing DLL fails.
use_build_dlls() {
    local runtime
    runtime=$(mingw_runtime)
    WINEPATH="$(windows_path "$runtime");$(windows_path /usr/x86_64-w64-mingw32/lib);$(windows_path "$tavrelon_qt/bin");$(windows_path "$tavrelon_prefix/bin")"
    export WINEPATH
}

wine() { /usr/lib/wine/wine64 "$@"; }

# Waits until every program in the current wine prefix has ended.
wine_wait() { /usr/lib/wine/wineserver -w; }

# Compares two workbooks part by part: the same parts in the same order, each with the same
# bytes. Says in how many parts they match, or fails naming the first part that differs.
compare_workbooks() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys, zipfile
expected, actual = (zipfile.ZipFile(path) for path in sys.argv[1:])
if expected.namelist() != actual.namelist():
    sys.exit(f"the workbooks have different parts: {expected.namelist()} and {actual.namelist()}")
for name in expected.namelist():
    if expected.read(name) != actual.read(name):
        sys.exit(f"{name} differs between {sys.argv[1]} and {sys.argv[2]}")
print(f"the workbooks match in all {len(expected.namelist())} parts")
PY
}

# Fails unless the pictures EXPECTED and ACTUAL have the same size and the same pixels,
# however each is compressed.
compare_pictures() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
from PIL import Image
expected, actual = (Image.open(path) for path in sys.argv[1:])
if (expected.size, expected.mode) != (actual.size, actual.mode):
    sys.exit(f"the pictures differ in size or mode: {expected.size} {expected.mode} and {actual.size} {actual.mode}")
if expected.tobytes() != actual.tobytes():
    sys.exit(f"the pixels of {sys.argv[1]} and {sys.argv[2]} differ")
print(f"the pictures match in all {expected.size[0] * expected.size[1]} pixels")
PY
}

# Runs COMMAND every quarter of a second until it succeeds, for up to SECONDS; fails if it never
# does. Polling, not xdotool's --sync, which gives up when a window it is looking at disappears
# meanwhile, as wine's do while a prefix starts.
wait_until() {
    local tries=$(($1 * 4))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.25
    done
}

# Waits up to SECONDS for FILE to exist and not be empty.
wait_for_file() { wait_until "$1" test -s "$2"; }

# Waits up to SECONDS for an X window whose title matches the regular expression TITLE, and
# prints its id.
wait_for_window() { wait_until "$1" tavrelon_print_window "$2"; }
tavrelon_print_window() {
    local found
    found=$(xdotool search --name "$1" 2>/dev/null | head -1)
    [ -n "$found" ] && echo "$found"
}
