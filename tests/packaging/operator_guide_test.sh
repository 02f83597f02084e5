#!/usr/bin/env bash
# operator_guide_test.sh README DEB
# The README's operator guide run as written, in its order: every block marked
# "<!-- run by the guide's test -->", with the system's folders (/var/lib, /etc,
# /var/backups) moved under a temporary folder. The package is never installed on this
# machine: `apt install ./PACKAGE.deb` unpacks the one this build made there and runs its
# postinst with the same folders moved, and the commands that follow run the unpacked
# program. `sudo` runs the command as this user (`sudo -u postgres` as the test run's
# PostgreSQL superuser), and `localhost` is the test run's PostgreSQL server (its socket,
# named by PELORIN_TEST_POSTGRES).
set -euo pipefail
readme=$1 deb=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/etc/ssl/certs" "$root/etc/ssl/private" "$root/var/backups" "$work/run"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -n "${PELORIN_TEST_POSTGRES:-}" ] || fail "PELORIN_TEST_POSTGRES names no PostgreSQL server"
# The guide's role and database, gone before and after (the server is shared by the run).
forget_role() {
  PGHOST=$PELORIN_TEST_POSTGRES PGUSER=postgres psql -q -d postgres -c "DROP DATABASE IF EXISTS pelorin" \
    -c "DROP ROLE IF EXISTS pelorin" >/dev/null 2>&1 || true
}
forget_role
trap 'forget_role; rm -rf "$work"' EXIT
socket=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$PELORIN_TEST_POSTGRES")

# The marked blocks, in order, with the folders moved.
awk '/^<!-- run by the guide.s test -->$/ {marked = 1; next}
     marked && /^```sh$/ {inside = 1; next}
     inside && /^```$/ {inside = 0; marked = 0; next}
     inside {print}' "$readme" |
  sed -e "s|/var/lib/|$root/var/lib/|g" -e "s|/etc/|$root/etc/|g" -e "s|/var/backups/|$root/var/backups/|g" \
    -e "s|@localhost/|@$socket/|g" >"$work/guide.sh"
[ "$(grep -c . "$work/guide.sh")" -ge 10 ] || fail "too few commands in the guide's blocks: $(cat "$work/guide.sh")"

cat >"$work/prelude.sh" <<PRELUDE
set -euo pipefail
export PATH=$root/usr/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PGHOST=$PELORIN_TEST_POSTGRES
sudo() {
  if [ "\$1" = -u ]; then
    PGUSER=\$2 "\${@:3}"
  else
    "\$@"
  fi
}
apt() {
  case "\$1 \$2" in
    "install certbot") echo "apt: \$*: not run here" ;;
    "install ./"*)
      [ "\$(basename "\$2")" = "$(basename "$deb")" ] || { echo "the guide installs \$2; this build makes $(basename "$deb")" >&2; return 1; }
      dpkg -x "$deb" "$root"
      dpkg-deb -e "$deb" "$work/control"
      sed -e "s|/var/lib|$root/var/lib|g" -e "s|/run/systemd/system|$work/no-systemd|g" -e "s|deb-systemd-|$work/no-deb-systemd-|g" \
        "$work/control/postinst" >"$work/postinst"
      sh "$work/postinst" configure ;;
    *) echo "apt \$*: beyond this test" >&2; return 1 ;;
  esac
}
PRELUDE
cd "$work/run"
cat "$work/prelude.sh" "$work/guide.sh" >"$work/run.sh"
bash "$work/run.sh" >"$work/out.log" 2>&1 || fail "the guide stopped: $(tail -20 "$work/out.log")"

# What the guide says each step gives.
out=$(cat "$work/out.log")
[[ $out == *"Added campaign main: [2361183241434822606848, 4722366482869645213696) in units of 68719476736 starts"* ]] ||
  fail "no campaign added: $out"
[ "$(readlink "$root/var/lib/pelorin-coordinator")" = private/pelorin-coordinator ] || fail "no state folder"
[ "$(stat -c %a "$root/var/lib/private/pelorin-coordinator/coordinator.db")" = 600 ] || fail "the database is open to others"
openssl verify -CAfile campaign-ca.pem "$root/etc/ssl/certs/pelorin-coordinator.pem" >/dev/null ||
  fail "the server's certificate does not verify against the private authority"
[ "$(stat -c '%a %G' "$root/etc/ssl/private/pelorin-coordinator.key")" = "640 ssl-cert" ] || fail "the key's mode or group"
backups=("$root"/var/backups/pelorin/coordinator-*.db)
[ "${#backups[@]}" = 1 ] && [ "$(stat -c %a "${backups[0]}")" = 600 ] || fail "backups: $(ls -la "$root/var/backups/pelorin")"
[[ $out == *"; checked: the rows of each table, units by state and the validated prefix of each campaign, and the export (0 validated units) byte for byte"* ]] ||
  fail "the copy did not say it was checked: $out"
# The last status read PostgreSQL: the campaign is there.
[[ $(tail -n +"$(grep -n '^Copied ' "$work/out.log" | cut -d: -f1)" "$work/out.log") == *"Campaign main"* ]] ||
  fail "the copy's status shows no campaign: $out"
