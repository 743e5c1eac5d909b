#!/usr/bin/env bash
# FTPS throughput and the cost of safe publishing, against a real vsftpd with TLS (ssl_enable=YES,
# its default session-reuse demand) set up here on a free loopback port, with a test authority and
# server certificate made by tests/transfer/make_test_certificates.sh.
#  1. A 200 MB file with `skyloupe-uploader --upload` (explicit TLS, passive) and with
#     `curl --ssl-reqd -T`, in turns; the ratio of their throughputs.
#  2. A small picture uploaded with safe publishing off and on: the commands each upload puts on the
#     wire (from vsftpd's protocol log) and the median time of a whole upload command.
# Installs vsftpd, curl and openssl. Not part of ./test.sh.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
rounds=${ROUNDS:-5}
small_runs=${SMALL_RUNS:-30}

source "$top/scripts/prepare.sh"
skyloupe_install_packages curl openssl
skyloupe_install_test_servers
[ "$(id -u)" -eq 0 ] || { echo "vsftpd is started as root here; run as root or with sudo" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
mkdir -p "$work/certificates" "$work/root/incoming" "$work/empty"
chmod 755 "$work" "$work/root"
chmod 777 "$work/root/incoming"
sh "$top/tests/transfer/make_test_certificates.sh" "$work/certificates"
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
no_anon_password=YES
ftp_username=ftp
anon_root=$work/root
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
local_enable=NO
pasv_enable=YES
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
secure_chroot_dir=$work/empty
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$work/certificates/good.pem
rsa_private_key_file=$work/certificates/server.key
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$work/vsftpd.log
CONF
vsftpd "$work/vsftpd.conf" &
server_pid=$!
sleep 0.5
# Both clients trust the test authority in place of the system's.
export SSL_CERT_FILE="$work/certificates/ca.pem"

head -c $((200 << 20)) /dev/urandom > "$work/big.bin"
head -c $((40 << 10)) /dev/urandom > "$work/picture.jpg"
settings() { # safe publish: 0 or 1
    mkdir -p "$work/config/Quenlax"
    cat > "$work/config/Quenlax/Skyloupe Image Uploader.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]
"language"="English"
"host"="127.0.0.1:$port"
"login"="anonymous"
"password"="benchmark"
"directory"="/incoming"
"passive"=dword:00000001
"filename"="upload"
"tls"=dword:00000001
"safe publish"=dword:0000000$1
REG
}
export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"

seconds() { /usr/bin/python3 -c 'import sys,time,subprocess; t=time.perf_counter(); r=subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL); print(f"{time.perf_counter()-t:.4f}" if r.returncode == 0 else "fail")' "$@"; }
settings 0
ours=(); theirs=()
run_ours() { rm -f "$work/root/incoming/"*; sync; ours+=("$(seconds "$program" --upload "$work/big.bin")"); }
run_curl() {
    rm -f "$work/root/incoming/"*; sync
    theirs+=("$(seconds curl -s --ssl-reqd --cacert "$SSL_CERT_FILE" -T "$work/big.bin" "ftp://127.0.0.1:$port/incoming/curl.bin" --user anonymous:benchmark)")
}
for round in $(seq "$rounds"); do
    # Each goes first in every other round, each into an empty folder after the disk caught up.
    if ((round % 2)); then run_ours; run_curl; else run_curl; run_ours; fi
done
cmp "$work/big.bin" "$work/root/incoming/upload.bin" 2> /dev/null || cmp "$work/big.bin" "$work/root/incoming/curl.bin"

commands_per_upload() { # safe publish: 0 or 1; prints the commands of one upload command
    settings "$1"
    : > "$work/vsftpd.log"
    "$program" --upload "$work/picture.jpg" > /dev/null
    grep -c 'FTP command:' "$work/vsftpd.log"
}
plain_commands=$(commands_per_upload 0)
safe_commands=$(commands_per_upload 1)
small_times() { # safe publish: 0 or 1
    settings "$1"
    for _ in $(seq "$small_runs"); do seconds "$program" --upload "$work/picture.jpg"; done | tr '\n' ' '
}
plain_times=$(small_times 0)
safe_times=$(small_times 1)
grep 'FTP command:' "$work/vsftpd.log" | tail -4 | sed 's/.*FTP command: Client "[^"]*", /    /'

/usr/bin/python3 - "${ours[*]}" "${theirs[*]}" "$plain_commands" "$safe_commands" "$plain_times" "$safe_times" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
mb = 200
o, t = statistics.median(ours), statistics.median(theirs)
print(f"200 MB over loopback to vsftpd with explicit TLS, passive, median of {len(ours)} runs each:")
print(f"  skyloupe-uploader --upload  {o*1000:8.1f} ms  {mb/o:8.1f} MB/s")
print(f"  curl --ssl-reqd -T          {t*1000:8.1f} ms  {mb/t:8.1f} MB/s")
print(f"  throughput ratio (skyloupe / curl): {t/o:.2f}")
plain, safe = int(sys.argv[3]), int(sys.argv[4])
pt = statistics.median(float(x) for x in sys.argv[5].split())
st = statistics.median(float(x) for x in sys.argv[6].split())
print("One 40 KB picture per upload command (connect, TLS, log-in, store, log-out):")
print(f"  commands on the wire: {plain} plain publish, {safe} safe publish ({safe - plain} more)")
print(f"  median time: {pt*1000:.1f} ms plain, {st*1000:.1f} ms safe ({(st-pt)*1000:+.1f} ms)")
PY
