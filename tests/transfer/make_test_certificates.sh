#!/bin/sh
# Makes the certificates of the FTPS tests in folder $1 with the openssl command: a test authority
# (ca.pem) and, all for one key (server.key), server certificates signed by it for this machine's
# loopback names (good.pem), for another host name (otherhost.pem), and one that expired in 2020
# (expired.pem), besides one signed by nobody (selfsigned.pem).
set -eu
cd "$1"
loopback='subjectAltName=DNS:localhost,IP:127.0.0.1,IP:127.0.0.2,IP:::1'
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 -subj '/CN=Skyloupe test authority' \
    -addext 'basicConstraints=critical,CA:TRUE' -addext 'keyUsage=critical,keyCertSign,cRLSign' 2> /dev/null
openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=localhost' 2> /dev/null
sign() { # name, subjectAltName, further options of openssl ca
    name=$1 names=$2
    shift 2
    printf '%s\n' "$names" > "$name.ext"
    openssl ca -batch -config ca.cnf -extfile "$name.ext" -in server.csr -out "$name.pem" -notext "$@" 2> /dev/null
}
mkdir -p issued
: > index.txt
cat > ca.cnf << CNF
[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = issued
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = anything
rand_serial = yes
unique_subject = no
[anything]
commonName = supplied
CNF
sign good "$loopback" -days 30
sign otherhost 'subjectAltName=DNS:other.example.org' -days 30
sign expired "$loopback" -startdate 20200101000000Z -enddate 20200201000000Z
openssl req -x509 -key server.key -out selfsigned.pem -days 30 -subj '/CN=localhost' -addext "$loopback" 2> /dev/null
