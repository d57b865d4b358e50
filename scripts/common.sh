# What the project's scripts share; sourced, never run. Keeps each script to its own steps.

tavrelon_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tavrelon_cache=${TAVRELON_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrelon-windows}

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
            . /etc/os-release
            printf 'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
                "$VERSION_CODENAME" "$VERSION_CODENAME" >"$state/sources/debian.sources"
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
