#!/bin/sh
# Runs the steps of deploy/Containerfile in a Debian 12 root instead of a
# container engine (none runs on the test machines), then runs the image's
# entry point as its user:
#
#   tests/install/container-steps.sh ROOT PACKAGE_FOLDER
#
# ROOT is a Debian 12 system made for the purpose (debootstrap bookworm
# ROOT), which this changes; PACKAGE_FOLDER holds veloximag-cli_*.deb, the
# build context of the image. The RUN lines need the Debian mirror.
set -eu
root=$1
context=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
file="$here/deploy/Containerfile"
fail() { echo "container-steps: $*" >&2; exit 1; }
[ -x "$root/bin/sh" ] || fail "$root is not a system root"
ls "$context"/veloximag-cli_*.deb >/dev/null 2>&1 || fail "no veloximag-cli_*.deb in $context"
# The instructions, their continuation lines joined.
steps=$(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' "$file" | grep -E '^(FROM|COPY|RUN|USER|WORKDIR|ENTRYPOINT|CMD) ')
user=0
entry=""
IFS='
'
for line in $steps; do
  instruction=${line%% *}
  argument=${line#* }
  case $instruction in
    FROM) grep -q 'VERSION_ID="12"' "$root/etc/os-release" || fail "the root is not Debian 12 ($argument)";;
    COPY) set -f; src=${argument% *}; dst=${argument##* }; set +f
          mkdir -p "$root$dst"
          # shellcheck disable=SC2086
          cp $context/$src "$root$dst";;
    RUN) chroot "$root" /bin/sh -c "$argument" || fail "RUN failed: $argument";;
    USER) user=${argument%%:*};;
    WORKDIR) mkdir -p "$root$argument";;
    ENTRYPOINT) entry=$(echo "$argument" | sed 's/^\["//; s/"\]$//; s/", "/ /g');;
    CMD) ;;
  esac
done
[ -n "$entry" ] || fail "no ENTRYPOINT"
[ "$user" != 0 ] || fail "the image runs as root"
# The entry point as the image's user, on a picture copied into the root.
cp "$here/tests/data/pngsuite/basn2c08.png" "$root/tmp/in.png"
chroot --userspec="$user:$user" "$root" $entry --version || fail "the entry point does not start"
chroot --userspec="$user:$user" "$root" $entry convert /tmp/in.png /tmp/out.jpg || fail "the entry point does not convert"
[ -s "$root/tmp/out.jpg" ] || fail "no JPEG written"
echo "container-steps: the image's steps ran and its entry point converts as user $user"
