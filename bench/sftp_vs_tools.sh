#!/usr/bin/env bash
# SFTP to OpenSSH's sshd over loopback (set up here on a free port, key log-in, into a temporary
# folder):
#   1. 200 MB with `skyloupe-uploader --upload`, `sftp -b` and `curl -T sftp://`, in turns; the ratio of
#      our throughput to the faster of the two (goal: at least 0.9);
#   2. one 500 KB publish on an open SFTP session next to one on an open plain-FTP connection to
#      vsftpd (bench_publish; goal: at most 1.5 times), and the resident memory over 1,000 publishes.
# Installs openssh-server, vsftpd, curl and time; runs as root (sshd and vsftpd are started here).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
publish="$top/build/bench/bench_publish"
[ -x "$program" ] && [ -x "$publish" ] || { echo "Build first: ./test.sh" >&2; exit 1; }
rounds=${ROUNDS:-5} # of the 200 MB transfers; 0 leaves them out

source "$top/scripts/prepare.sh"
skyloupe_install_test_servers
skyloupe_install_packages curl time
[ "$(id -u)" -eq 0 ] || { echo "sshd and vsftpd are started as root here; run as root or with sudo" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
user=$(id -un)

# sshd with a host key and a user key of its own.
ssh_port=$(free_port)
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key"
cp "$work/user_key.pub" "$work/authorized_keys"
mkdir -p /run/sshd "$work/upload"
cat > "$work/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
AuthorizedKeysFile $work/authorized_keys
StrictModes no
AllowUsers $user
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
Subsystem sftp internal-sftp
CONF
/usr/sbin/sshd -D -f "$work/sshd_config" &
pids+=($!)
host_key=$(ssh-keygen -l -f "$work/host_key.pub" | awk '{print $2}')
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1,2 "$work/host_key.pub")" > "$work/known_hosts"

# vsftpd, anonymous upload, for the plain-FTP reference.
ftp_port=$(free_port)
mkdir -p "$work/ftproot/incoming" /var/run/vsftpd/empty
chown ftp:ftp "$work/ftproot/incoming" 2>/dev/null || chmod 777 "$work/ftproot/incoming"
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$ftp_port
anonymous_enable=YES
no_anon_password=YES
anon_root=$work/ftproot
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
local_enable=NO
pasv_enable=YES
seccomp_sandbox=NO
secure_chroot_dir=/var/run/vsftpd/empty
xferlog_enable=NO
CONF
vsftpd "$work/vsftpd.conf" &
pids+=($!)
sleep 0.5

mkdir -p "$work/config/Quenlax"
cat > "$work/config/Quenlax/Skyloupe Image Uploader.reg" <<REG
Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\\Software\\Quenlax\\Skyloupe Image Uploader]
"language"="English"
"protocol"=dword:00000001
"host"="127.0.0.1:$ssh_port"
"login"="$user"
"ssh key file"="$work/user_key"
"ssh host key"="$host_key"
"directory"="$work/upload"
"filename"="upload"
"safe publish"=dword:00000000
REG
export XDG_CONFIG_HOME="$work/config"

seconds() { /usr/bin/python3 -c 'import sys,time,subprocess; t=time.perf_counter(); r=subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL); print(f"{time.perf_counter()-t:.4f}" if r.returncode == 0 else "fail")' "$@"; }
echo "put $work/big.bin $work/upload/sftp.bin" > "$work/batch"
ours=(); sftp_times=(); curl_times=()
fresh() { rm -f "$work/upload/"*; sync; }
run_ours() { fresh; ours+=("$(seconds "$program" --upload "$work/big.bin")"); }
run_sftp() {
    fresh
    sftp_times+=("$(seconds sftp -q -b "$work/batch" -i "$work/user_key" -P "$ssh_port" \
        -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes "$user@127.0.0.1")")
}
run_curl() {
    fresh
    curl_times+=("$(seconds curl -s -T "$work/big.bin" --key "$work/user_key" --pubkey "$work/user_key.pub" \
        --hostpubsha256 "${host_key#SHA256:}" "sftp://$user@127.0.0.1:$ssh_port$work/upload/curl.bin")")
}
((rounds > 0)) && head -c $((200 << 20)) /dev/urandom > "$work/big.bin"
for round in $(seq "$rounds"); do
    # Each goes first in turn.
    case $((round % 3)) in
    1) run_ours; run_sftp; run_curl ;;
    2) run_sftp; run_curl; run_ours ;;
    0) run_curl; run_ours; run_sftp ;;
    esac
done

((rounds == 0)) || /usr/bin/python3 - "${ours[*]}" "${sftp_times[*]}" "${curl_times[*]}" <<'PY'
import statistics, sys
def times(text):
    values = text.split()
    if "fail" in values:
        return None
    return statistics.median(float(x) for x in values)
ours, sftp, curl = (times(x) for x in sys.argv[1:4])
mb = 200
print(f"200 MB over loopback to sshd, median of {len(sys.argv[1].split())} runs each:")
for name, t in (("skyloupe-uploader --upload", ours), ("sftp -b", sftp), ("curl -T sftp://", curl)):
    print(f"  {name:27} " + (f"{t*1000:8.1f} ms  {mb/t:8.1f} MB/s" if t else "failed"))
faster = min(t for t in (sftp, curl) if t)
print(f"  throughput ratio (skyloupe / faster of sftp and curl): {faster/ours:.2f} (goal: at least 0.9)")
PY

"$publish" --sftp "127.0.0.1:$ssh_port" "$user" "$work/user_key" "$host_key" "$work/upload" \
    --ftp "127.0.0.1:$ftp_port" anonymous bench /incoming --rounds "${PUBLISH_ROUNDS:-50}" --endurance "${PUBLISHES:-1000}"
