# Shared by run.sh and test.sh: install what is missing, configure once, build.
# Usage: source scripts/setup.sh <build-dir> [extra cmake arguments...]

ORVALO_PACKAGES=(cmake g++ make pkg-config qt6-base-dev libqt6sql6-sqlite qtkeychain-qt6-dev
                 libsodium-dev libsqlite3-dev libgl-dev fonts-dejavu-core fonts-noto-color-emoji)
# Only the tests need these: a private bus, a real keyring and the prompter that answers it.
ORVALO_TEST_PACKAGES=(dbus gnome-keyring libsecret-1-0 libgcr-3-dev libgcr-base-3-1)

orvalo_as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

orvalo_install_missing() {
    local missing=()
    for pkg in "${ORVALO_PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # A machine that has never fetched the package lists cannot install anything.
    if ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
        orvalo_as_root apt-get update </dev/null
    fi
    if ! orvalo_as_root apt-get install -y --no-install-recommends "${missing[@]}" </dev/null; then
        # Stale lists name versions the mirror no longer has: refresh once and retry.
        orvalo_as_root apt-get update </dev/null
        orvalo_as_root apt-get install -y --no-install-recommends "${missing[@]}" </dev/null
    fi
}

orvalo_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$ORVALO_ROOT" -B "$dir" "$@"
    fi
    cmake --build "$dir" -j"$(nproc)"
}

ORVALO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [[ " $* " == *" -DORVALO_BUILD_TESTS=ON "* ]]; then
    ORVALO_PACKAGES+=("${ORVALO_TEST_PACKAGES[@]}")
fi
orvalo_install_missing
orvalo_build "$@"
