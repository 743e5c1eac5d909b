#!/usr/bin/env bash
# Uploads a 200 MB file over loopback to a real vsftpd server (set up here on a free port, anonymous
# upload into a temporary folder), with `skyloupe-uploader --upload` and with `curl -T`, in turns,
# passive mode both; prints the ratio of their throughputs. Then the upload command's peak memory for
# a 20 MB and a 200 MB file, to show it does not grow with the file. Installs vsftpd, curl and time.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
rounds=${ROUNDS:-5}

source "$top/scripts/prepare.sh"
skyloupe_install_packages vsftpd curl time
[ "$(id -u)" -eq 0 ] || { echo "vsftpd is started as root here; run as root or with sudo" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/root/incoming" /var/run/vsftpd/empty
chown ftp:ftp "$work/root/incoming" 2>/dev/null || chmod 777 "$work/root/incoming"
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/root
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
local_enable=NO
pasv_enable=YES
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
xferlog_enable=NO
CONF
vsftpd "$work/vsftpd.conf" &
server_pid=$!
sleep 0.5

head -c $((200 << 20)) /dev/urandom > "$work/big.bin"
head -c $((20 << 20)) /dev/urandom > "$work/medium.bin"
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
"safe publish"=dword:00000000
REG
export XDG_CONFIG_HOME="$work/config"

seconds() { /usr/bin/python3 -c 'import sys,time,subprocess; t=time.perf_counter(); r=subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL); print(f"{time.perf_counter()-t:.4f}" if r.returncode == 0 else "fail")' "$@"; }
ours=(); theirs=()
run_ours() { rm -f "$work/root/incoming/"*; sync; ours+=("$(seconds "$program" --upload "$work/big.bin")"); }
run_curl() {
    rm -f "$work/root/incoming/"*; sync
    theirs+=("$(seconds curl -s -T "$work/big.bin" "ftp://127.0.0.1:$port/incoming/curl.bin" --user anonymous:benchmark)")
}
for round in $(seq "$rounds"); do
    # Each goes first in every other round, each into an empty folder after the disk caught up.
    if ((round % 2)); then run_ours; run_curl; else run_curl; run_ours; fi
done
peak_medium=$(/usr/bin/time -f %M "$program" --upload "$work/medium.bin" 2>&1 >/dev/null | tail -1)
peak_big=$(/usr/bin/time -f %M "$program" --upload "$work/big.bin" 2>&1 >/dev/null | tail -1)

/usr/bin/python3 - "${ours[*]}" "${theirs[*]}" "$peak_medium" "$peak_big" <<'PY'
import statistics, sys
ours = [float(x) for x in sys.argv[1].split()]
theirs = [float(x) for x in sys.argv[2].split()]
mb = 200
o, t = statistics.median(ours), statistics.median(theirs)
print(f"200 MB over loopback to vsftpd, passive, median of {len(ours)} runs each:")
print(f"  skyloupe-uploader --upload {o*1000:8.1f} ms  {mb/o:8.1f} MB/s")
print(f"  curl -T                    {t*1000:8.1f} ms  {mb/t:8.1f} MB/s")
print(f"  throughput ratio (skyloupe / curl): {t/o:.2f}")
print(f"Peak memory of the upload command: {int(sys.argv[3])/1024:.1f} MiB for 20 MB, {int(sys.argv[4])/1024:.1f} MiB for 200 MB")
PY
