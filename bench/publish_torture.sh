#!/usr/bin/env bash
# Torture test of publishing: many `skyloupe-uploader --upload` runs against real FTP servers while a
# reader polls the public picture on the server's disk, as visitors of the web page would.
#
#   bench/publish_torture.sh [PUBLISHES]      (default 200, or $PUBLISHES)
#
# Servers: vsftpd, pure-ftpd, ProFTPD and pyftpdlib, each on a free loopback port and serving a
# folder of its own; for each, every encryption it offers (plain FTP, explicit TLS, implicit TLS;
# pure-ftpd has no implicit TLS) with passive and with active data connections. For each such case
# the program gets settings of its own (an isolated settings folder, safe publishing on) and makes
# PUBLISHES publishes of random pictures of 1 KB, 120 KB, 1 MB and 5 MB in turn, each one new.
# Meanwhile a reader opens the public file every 20 ms: a read that is not one of the complete
# pictures published so far is a broken read, a public file gone after the first publish arrived is
# a missing-file read. One Markdown table at the end sums it up.
#
# Environment:
#   DELAY_MS=30   TLS cases with passive data go through tests/transfer/delaying_relay.py: the server
#                 listens on 127.0.0.1 with a fixed passive port range, the relay on 127.0.0.2 for
#                 the control port and every passive port, and the program is pointed at 127.0.0.2
#   RATE=0        the relay's bytes per second (0: no limit)
#   SERVERS="vsftpd pure-ftpd proftpd pyftpdlib"   MODES="plain explicit implicit"
#   DATA="passive active"                           which cases to run
#   RUN_TIMEOUT=120  seconds one upload command may take; CASE_BUDGET=420 seconds for one case
#   TORTURE_CACHE=/tmp/skyloupe-publish-torture      where the pure-ftpd and ProFTPD packages are
#                                                     downloaded and unpacked
# Installs python3-pyftpdlib, python3-openssl, vsftpd (its system service stopped and disabled),
# openssl, and the libraries ProFTPD needs; pure-ftpd and ProFTPD conflict with vsftpd as packages,
# so they are only unpacked and run from TORTURE_CACHE. vsftpd, pure-ftpd and ProFTPD need root.
# Not part of ./test.sh.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
program="$top/build/skyloupe-uploader"
helper="$top/bench/publish_torture.py"
relay_script="$top/tests/transfer/delaying_relay.py"
python=/usr/bin/python3 # Debian's, with the Debian packages pyftpdlib and OpenSSL
[ -x "$program" ] || { echo "Build first: ./test.sh or ./run.sh" >&2; exit 1; }
publishes=${1:-${PUBLISHES:-200}}
[[ "$publishes" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [PUBLISHES]" >&2; exit 2; }
delay_ms=${DELAY_MS:-}
rate=${RATE:-0}
servers=${SERVERS:-vsftpd pure-ftpd proftpd pyftpdlib}
modes=${MODES:-plain explicit implicit}
data_modes=${DATA:-passive active}
cache=${TORTURE_CACHE:-/tmp/skyloupe-publish-torture}
export RUN_TIMEOUT=${RUN_TIMEOUT:-120} CASE_BUDGET=${CASE_BUDGET:-420}
passive_count=40 # passive ports of a server behind the relay

source "$top/scripts/prepare.sh"
skyloupe_install_packages python3 python3-pyftpdlib python3-openssl openssl
skyloupe_install_test_servers
# ProFTPD's own libraries; the server itself comes unpacked (see unpack_servers).
skyloupe_install_packages libhiredis0.14 libmemcached11 libmemcachedutil2 libsodium23 libssl3

# Downloads pure-ftpd, ProFTPD and ProFTPD's TLS module once and unpacks them into $cache/root.
unpack_servers() {
    mkdir -p "$cache/debs" "$cache/root"
    local package missing=()
    for package in pure-ftpd proftpd-core proftpd-mod-crypto; do
        ls "$cache/debs/${package}_"*.deb > /dev/null 2>&1 || missing+=("$package")
    done
    if ((${#missing[@]})); then
        # apt-get runs its download as user _apt where it can write.
        chmod 777 "$cache/debs"
        (cd "$cache/debs" && apt-get download "${missing[@]}" > /dev/null 2>&1) ||
            { apt-get update > /dev/null 2>&1; (cd "$cache/debs" && apt-get download "${missing[@]}" > /dev/null 2>&1); } ||
            echo "Could not download ${missing[*]}"
    fi
    local deb
    for deb in "$cache/debs/"*.deb; do
        [ -e "$deb" ] || continue
        [ -e "$cache/root/.$(basename "$deb")" ] && continue
        dpkg -x "$deb" "$cache/root" && touch "$cache/root/.$(basename "$deb")"
    done
}
unpack_servers
pureftpd="$cache/root/usr/sbin/pure-ftpd"
pureauthd="$cache/root/usr/sbin/pure-authd"
proftpd="$cache/root/usr/sbin/proftpd"

work=$(mktemp -d /tmp/publish-torture.XXXXXX)
chmod 755 "$work" # servers' users must reach the folders they serve
# A copy of the program with its languages, so that a rebuild during the run does not change it.
mkdir -p "$work/program"
if ! cp "$program" "$work/program/" || ! cp -r "$top/build/languages" "$work/program/"; then
    echo "Could not copy the program" >&2
    rm -rf "$work"
    exit 1
fi
echo "Program: $program, built $(date -r "$program" '+%Y-%m-%d %H:%M:%S'), source at $(git -C "$top" describe --always --dirty 2> /dev/null)"
program="$work/program/skyloupe-uploader"
results="$work/results.jsonl"
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        # Each server runs in a process group of its own, with its session processes.
        kill -TERM -- "-$pid" 2> /dev/null || kill -TERM "$pid" 2> /dev/null
    done
    sleep 0.3
    for pid in "${pids[@]}"; do
        kill -KILL -- "-$pid" 2> /dev/null || kill -KILL "$pid" 2> /dev/null
    done
    pids=()
}
trap 'cleanup; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Starts a command in a session of its own (so that the whole group can be stopped) with its output
# in file $1; $! is its process id.
start() {
    local output=$1
    shift
    setsid "$@" > "$output" 2>&1 < /dev/null &
    pids+=("$!")
}

certificates="$work/certificates"
mkdir -p "$certificates"
sh "$top/tests/transfer/make_test_certificates.sh" "$certificates" || { echo "Could not make certificates" >&2; exit 1; }
# The servers' certificate, from the test authority, names 127.0.0.2 too: the relay's address.
(cd "$certificates" &&
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1\n' > torture.ext &&
    openssl ca -batch -config ca.cnf -extfile torture.ext -in server.csr -out torture.pem -notext -days 30 2> /dev/null &&
    cat torture.pem server.key > torture-with-key.pem) || { echo "Could not make the server certificate" >&2; exit 1; }
certificate="$certificates/torture.pem"
key="$certificates/server.key"
export SSL_CERT_FILE="$certificates/ca.pem"
unset DBUS_SESSION_BUS_ADDRESS # no keyring: the password stays in the settings file

user=torture
password=torture-secret

# Each start_<server> starts the server for the case's folder $case, encryption $mode, port $port
# and, when $first is set, passive ports $first..$last; it sets login and why (empty when started).
start_vsftpd() {
    login=anonymous
    [ "$(id -u)" -eq 0 ] || { why="vsftpd needs root"; return; }
    [ -x /usr/sbin/vsftpd ] || { why="vsftpd is not installed"; return; }
    local ssl=NO implicit=NO
    [ "$mode" = plain ] || ssl=YES
    [ "$mode" = implicit ] && implicit=YES
    mkdir -p "$case/empty"
    cat > "$case/vsftpd.conf" << CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_root=$case/root
anon_upload_enable=YES
anon_other_write_enable=YES
anon_umask=022
ftp_username=ftp
nopriv_user=nobody
secure_chroot_dir=$case/empty
connect_from_port_20=NO
pasv_enable=YES
port_enable=YES
${first:+pasv_min_port=$first
pasv_max_port=$last
}ssl_enable=$ssl
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
ssl_ciphers=HIGH
rsa_cert_file=$certificate
rsa_private_key_file=$key
implicit_ssl=$implicit
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$case/vsftpd.log
CONF
    start "$case/server.out" /usr/sbin/vsftpd "$case/vsftpd.conf"
}

start_pure-ftpd() {
    login=$user
    [ "$(id -u)" -eq 0 ] || { why="pure-ftpd needs root"; return; }
    [ -x "$pureftpd" ] || { why="pure-ftpd could not be unpacked into $cache"; return; }
    [ "$mode" = implicit ] && { why="pure-ftpd has no implicit TLS"; return; }
    local missing
    missing=$(ldd "$pureftpd" | grep 'not found' | tr -s ' \t\n' ' ')
    [ -z "$missing" ] || { why="pure-ftpd lacks libraries: $missing"; return; }
    # Log-ins are answered by pure-authd with this script: one user, chrooted in the case's folder.
    cat > "$case/authenticate.sh" << SCRIPT
#!/bin/sh
if [ "\$AUTHD_ACCOUNT" = '$user' ] && [ "\$AUTHD_PASSWORD" = '$password' ]; then
    printf 'auth_ok:1\nuid:65534\ngid:65534\ndir:%s/./\nend\n' '$case/root'
else
    printf 'auth_ok:0\nend\n'
fi
SCRIPT
    chmod 755 "$case/authenticate.sh"
    start "$case/authd.out" "$pureauthd" -s "$case/authd.sock" -r "$case/authenticate.sh"
    local tls=0
    [ "$mode" = explicit ] && tls=3 # TLS required for the log-in and for every data connection
    start "$case/server.out" "$pureftpd" -S "127.0.0.1,$port" -4 -E -A -H -U 022:022 \
        -l "extauth:$case/authd.sock" -Y "$tls" -2 "$certificates/torture-with-key.pem" \
        ${first:+-p "$first:$last"} -O "clf:$case/transfer.log"
}

start_proftpd() {
    login=$user
    [ "$(id -u)" -eq 0 ] || { why="ProFTPD needs root"; return; }
    [ -x "$proftpd" ] || { why="ProFTPD could not be unpacked into $cache"; return; }
    local missing
    missing=$(ldd "$proftpd" | grep 'not found' | tr -s ' \t\n' ' ')
    [ -z "$missing" ] || { why="ProFTPD lacks libraries: $missing"; return; }
    printf '%s:%s:65534:65534::%s:/bin/sh\n' "$user" "$(openssl passwd -6 "$password")" "$case/root" > "$case/passwd"
    printf 'nogroup:x:65534:\n' > "$case/group"
    chmod 600 "$case/passwd" "$case/group" # ProFTPD refuses world-readable ones
    local tls=""
    if [ "$mode" != plain ]; then
        tls="LoadModule mod_tls.c
TLSEngine on
TLSRequired on
TLSProtocol TLSv1.2 TLSv1.3
TLSRSACertificateFile $certificate
TLSRSACertificateKeyFile $key
TLSVerifyClient off
TLSLog $case/tls.log"
        [ "$mode" = implicit ] && tls+=$'\nTLSOptions UseImplicitSSL'
    fi
    cat > "$case/proftpd.conf" << CONF
ServerType standalone
ServerName "publish torture"
DefaultServer on
DefaultAddress 127.0.0.1
SocketBindTight on
UseIPv6 off
Port $port
User nobody
Group nogroup
PidFile $case/proftpd.pid
ScoreboardFile $case/proftpd.scoreboard
ModulePath $cache/root/usr/lib/proftpd
ControlsEngine off
DelayEngine off
AuthPAM off
WtmpLog off
UseReverseDNS off
AuthOrder mod_auth_file.c
AuthUserFile $case/passwd
AuthGroupFile $case/group
RequireValidShell off
DefaultRoot ~
AllowOverwrite on
Umask 022
MaxInstances 30
TimeoutIdle 60
SystemLog $case/proftpd.log
TransferLog $case/transfer.log
${first:+PassivePorts $first $last}
$tls
CONF
    start "$case/server.out" "$proftpd" -n -q -c "$case/proftpd.conf"
}

start_pyftpdlib() {
    login=$user
    "$python" -c 'import pyftpdlib, OpenSSL' 2> /dev/null || { why="pyftpdlib or python3-openssl is missing"; return; }
    local tls=()
    [ "$mode" = plain ] || tls=("$certificate" "$key" "$mode")
    PORT=$port PASSIVE_PORTS=${first:+$first-$last} start "$case/server.out" "$python" \
        "$top/tests/transfer/real_ftp_server.py" "$case/root" "$user" "$password" 127.0.0.1 "${tls[@]}"
}

# The program, with the case's own settings folder.
skyloupe() {
    HOME="$case/home" XDG_CONFIG_HOME="$case/home/.config" XDG_STATE_HOME="$case/home/.local/state" \
        SKYLOUPE_STATE_DIR="$case/home/state" "$@"
}

# One server with one encryption and one kind of data connection.
run_case() {
    local server=$1 data=$3 relay=""
    mode=$2
    case=$work/$server-$mode-$data
    mkdir -p "$case/root/upload" "$case/home"
    chmod 755 "$case" "$case/root"
    chmod 777 "$case/root/upload"
    if [ -n "$delay_ms" ] && [ "$mode" != plain ] && [ "$data" = passive ]; then
        relay=1
    fi
    local label
    case $mode in
        plain) label="plain FTP" ;;
        explicit) label="explicit TLS" ;;
        implicit) label="implicit TLS" ;;
    esac
    label+=", $data"
    [ -n "$relay" ] && label+=", relay ${delay_ms} ms"
    echo "== $server, $label"
    local hosts=(127.0.0.1)
    [ -n "$relay" ] && hosts+=(127.0.0.2)
    port=$("$python" "$helper" freeport "${hosts[@]}")
    first="" last=""
    if [ -n "$relay" ]; then
        first=$("$python" "$helper" portrange "$passive_count" "${hosts[@]}")
        last=$((first + passive_count - 1))
    fi
    why="" login=""
    local started=${#pids[@]}
    "start_$server"
    if [ -z "$why" ]; then
        local server_pid=${pids[$((${#pids[@]} - 1))]}
        if ! "$python" "$helper" wait 127.0.0.1 "$port" 15 "$server_pid"; then
            why="did not start: $(tail -n 3 "$case/server.out" "$case"/*.log 2> /dev/null | grep -v '^==>' |
                grep -v '^$' | tail -n 3 | tr '\n|' '  ')"
        fi
    fi
    local connect=127.0.0.1
    if [ -z "$why" ] && [ -n "$relay" ]; then
        start "$case/relay.out" "$python" "$relay_script" 127.0.0.2 127.0.0.1 "$delay_ms" "$rate" "$port" \
            $(seq "$first" "$last")
        local waited=0
        until grep -q ready "$case/relay.out" 2> /dev/null || ((waited >= 100)); do
            sleep 0.1
            waited=$((waited + 1))
        done
        grep -q ready "$case/relay.out" || why="the relay did not start: $(tail -n 2 "$case/relay.out" | tr '\n|' '  ')"
        connect=127.0.0.2
    fi
    if [ -z "$why" ]; then
        local tls=0 passive=true
        [ "$mode" = explicit ] && tls=1
        [ "$mode" = implicit ] && tls=2
        [ "$data" = active ] && passive=false
        local setting
        for setting in "host=$connect:$port" "login=$login" directory=/upload "passive=$passive" "tls=$tls" \
            "safe publish=true" filename=kamera; do
            skyloupe "$program" --set "$setting" > /dev/null || why="--set $setting failed"
        done
        printf '%s\n' "$password" | skyloupe "$program" --set-password > /dev/null || why="--set-password failed"
    fi
    if [ -z "$why" ]; then
        skyloupe "$python" "$helper" run "$program" "$case/root/upload/kamera.jpg" "$case" "$publishes" "$results" \
            "$server" "$label"
        if [ -s "$case/failures.log" ]; then
            mkdir -p "$logs"
            cp "$case/failures.log" "$logs/$server-$mode-$data.failures.log"
            echo "  failed publishes' output: $logs/$server-$mode-$data.failures.log"
        fi
    else
        echo "  not run: $why"
        "$python" -c 'import json, sys; print(json.dumps({"server": sys.argv[1], "mode": sys.argv[2], "not_run": sys.argv[3]}))' \
            "$server" "$label" "$why" >> "$results"
    fi
    # Stops this case's server and relay.
    local pid index
    for ((index = started; index < ${#pids[@]}; index++)); do
        pid=${pids[$index]}
        kill -TERM -- "-$pid" 2> /dev/null || kill -TERM "$pid" 2> /dev/null
    done
    sleep 0.3
    for ((index = started; index < ${#pids[@]}; index++)); do
        pid=${pids[$index]}
        kill -KILL -- "-$pid" 2> /dev/null
        wait "$pid" 2> /dev/null
    done
    pids=("${pids[@]:0:$started}")
}

logs="$cache/logs-$(date +%Y%m%d-%H%M%S)"
echo "$publishes publishes per case; servers: $servers; encryption: $modes; data: $data_modes${delay_ms:+; TLS passive through a relay of $delay_ms ms, rate $rate}"
begin=$(date +%s)
for server in $servers; do
    for mode in $modes; do
        for data in $data_modes; do
            if [ "$server" = pure-ftpd ] && [ "$mode" = implicit ]; then
                "$python" -c 'import json; print(json.dumps({"server": "pure-ftpd", "mode": "implicit TLS", "not_run": "pure-ftpd has no implicit TLS"}))' >> "$results"
                break
            fi
            run_case "$server" "$mode" "$data"
        done
    done
done
echo
echo "Safe publishing on; pictures of 1 KB, 120 KB, 1 MB and 5 MB in turn; the public file read every 20 ms;"
echo "$(($(date +%s) - begin)) s in all. Reads: how often the reader opened the public file (or found none after the first arrival)."
echo
mkdir -p "$logs"
"$python" "$helper" table "$results" | tee "$logs/table.md"
cp "$results" "$logs/"
echo
echo "Kept in $logs: the table, the counts (results.jsonl) and the program's output of failed publishes."
