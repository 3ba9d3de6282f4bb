#!/usr/bin/env bash
# The intercepting proxy end to end, inside a private network namespace so that the fixed ports
# 50000 and 50001 are ours alone: a certificate issued through the test signer, then curl through
# the proxy to blocked, allowed, misnamed and closed origins, plain HTTP, Debian's Chromium
# through the PAC file, odd clients and many idle ones.
#   run.sh BIN_DIR
set -euo pipefail
bin=$(cd "${1:?usage: run.sh BIN_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VELMORA_IN_NETNS:-}" ]; then
  exec unshare -n env VELMORA_IN_NETNS=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

failures=0 passes=0
check() {  # check NAME COMMAND...
  if "${@:2}"; then passes=$((passes + 1)); echo "ok   $1"; else failures=$((failures + 1)); echo "FAIL $1"; fi
}

# A CA for this run; origins signed by it for localhost and for another name.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=E2E Root" \
  -keyout ca.key -out ca.pem 2>/dev/null
leaf() {  # leaf NAME SAN
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile <(printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$2") -out "$1.pem" 2>/dev/null
}
leaf localhost DNS:localhost
leaf other DNS:other.test

"$bin/velmora-test-signer" --ca-cert ca.pem --ca-key ca.key --port 8787 --token e2e-token >signer.log 2>&1 &
pids+=($!)
openssl s_server -quiet -accept 8443 -cert localhost.pem -key localhost.key -www >/dev/null 2>&1 &
pids+=($!)
openssl s_server -quiet -accept 8444 -cert other.pem -key other.key -www >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q listening signer.log && break; sleep 0.05; done

# The proxy trusts the run's CA for its upstream checks through OpenSSL's default paths.
mkfifo proxy.in
SSL_CERT_FILE="$work/ca.pem" "$bin/velmora-mitm-driver" --api http://127.0.0.1:8787 \
  --token e2e-token --cert blocked.test,www.blocked.test,localhost,Bücher.test \
  --block blocked.test,www.blocked.test,Bücher.test --pac 50001 <proxy.in >proxy.log 2>&1 &
proxy=$!
pids+=($proxy)
exec 3>proxy.in
for _ in $(seq 200); do grep -q ready proxy.log && break; sleep 0.05; done
check "proxy started with an issued certificate" grep -q ready proxy.log
for _ in $(seq 100); do (exec 4<>/dev/tcp/127.0.0.1/8443) 2>/dev/null && break; sleep 0.05; done


check "blocked host gets the 403 block page inside TLS" \
  bash -c "[ \"\$(curl -sS -o body -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 --cacert ca.pem https://www.blocked.test/)\" = 403 ] && grep -q 'Site blocked' body"
check "a subdomain of a blocked host gets the block page under the wildcard name" \
  bash -c "[ \"\$(curl -sS -o body -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 --cacert ca.pem https://sub.blocked.test/)\" = 403 ] && grep -q 'Site blocked' body"
check "allowed host is relayed to the origin" \
  bash -c "[ \"\$(curl -sS -o body -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 --cacert ca.pem https://localhost:8443/)\" = 200 ] && grep -qi 's_server' body"
check "origin with another name is refused" \
  bash -c "! curl -sS -o /dev/null --max-time 10 -x http://127.0.0.1:50000 --cacert ca.pem https://localhost:8444/ 2>/dev/null"
check "closed upstream gets the 502 page" \
  bash -c "[ \"\$(curl -sS -o body -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 --cacert ca.pem https://localhost:8445/)\" = 502 ] && [ \"\$(cat body)\" = '<html><body><h1>502 Bad Gateway</h1><p>Failed to connect to upstream.</p></body></html>' ]"
check "plain HTTP to a blocked host gets its page" \
  bash -c "[ \"\$(curl -sS -o body -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 http://blocked.test/)\" = 403 ] && [ \"\$(cat body)\" = '<html><body><h1>Blocked</h1></body></html>' ]"
check "other plain HTTP gets the empty 502" \
  bash -c "[ \"\$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 http://open.test/)\" = 502 ]"

# A real browser: the run's CA trusted in the NSS database that Chromium reads from $HOME.
mkdir -p "$HOME/.pki/nssdb"
certutil -d "sql:$HOME/.pki/nssdb" -N --empty-password
certutil -d "sql:$HOME/.pki/nssdb" -A -t C,, -n "E2E Root" -i ca.pem
check "Chromium shows the block page for every blocked HTTPS load" \
  timeout 180 node "$here/browser.mjs"
check "the allowed host went direct, not through the proxy" bash -c "! grep -q allowed.test proxy.log"

# Clients that curl cannot play: CONNECT with the ClientHello in the same write, an endless head,
# a thousand idle connections and a slow client while others are served.
cat >clients.py <<'PY'
import socket, ssl, sys, time
ca = sys.argv[1]
def connect():
    s = socket.create_connection(("127.0.0.1", 50000), timeout=10)
    return s
def one_write():
    ctx = ssl.create_default_context(cafile=ca)
    inc, out = ssl.MemoryBIO(), ssl.MemoryBIO()
    obj = ctx.wrap_bio(inc, out, server_hostname="blocked.test")
    try: obj.do_handshake()
    except ssl.SSLWantReadError: pass
    s = connect()
    s.sendall(b"CONNECT blocked.test:443 HTTP/1.1\r\n\r\n" + out.read())
    data = b""
    while len(data) < 39: data += s.recv(39 - len(data))
    assert data == b"HTTP/1.1 200 Connection Established\r\n\r\n", data
    reply = b""
    asked = False
    while True:
        try:
            obj.do_handshake() if not reply and obj.version() is None else None
            if not asked:
                obj.write(b"GET / HTTP/1.1\r\nHost: blocked.test\r\n\r\n")
                asked = True
            chunk = obj.read(65536)
            if not chunk: break
            reply += chunk
        except ssl.SSLWantReadError:
            if out.pending: s.sendall(out.read())
            got = s.recv(65536)
            if not got: break
            inc.write(got)
        except ssl.SSLZeroReturnError:
            break
        if out.pending: s.sendall(out.read())
    assert reply.startswith(b"HTTP/1.1 403 Forbidden\r\n"), reply[:80]
def endless_head():
    s = connect()
    s.sendall(b"CONNECT blocked.test:443 HTTP/1.1\r\n" + b"a" * (70000 - 35))
    data = s.recv(39)
    assert data.startswith(b"HTTP/1.1 200"), data
def plain(host):
    s = connect()
    s.sendall(b"GET / HTTP/1.1\r\nHost: " + host + b"\r\n\r\n")
    data = b""
    while True:
        got = s.recv(4096)
        if not got: return data
        data += got
def crowd():
    idle = [connect() for _ in range(1000)]
    slow = connect()
    slow.sendall(b"GET / HTTP/1.1\r\nHo")
    start = time.time()
    for _ in range(50):
        assert plain(b"blocked.test").startswith(b"HTTP/1.1 403"), "blocked plain"
    slow.sendall(b"st: blocked.test\r\n\r\n")
    assert slow.recv(100).startswith(b"HTTP/1.1 403")
    for s in idle: s.close()
{"one-write": one_write, "endless-head": endless_head, "crowd": crowd}[sys.argv[2]]()
PY
check "CONNECT and ClientHello in one write" python3 clients.py ca.pem one-write
check "70,000 bytes without a blank line" python3 clients.py ca.pem endless-head
rss_before=$(awk '/VmRSS/ {print $2}' /proc/$proxy/status)
check "1,000 idle connections and a slow client do not stop others" python3 clients.py ca.pem crowd
# Malformed heads and TLS records: the proxy answers the next client after each.
for head in 'CONNECT [::1:443 HTTP/1.1\r\n\r\n' '\x16\x03\x01\x00\x05hello' \
  'CONNECT blocked.test:443 HTTP/1.1\r\n\r\n\x16\x03\x03\xff\xffjunk' '\xff\xfe\r\n\r\n' \
  'CONNECT localhost:99999 HTTP/1.1\r\n\r\n\x15\x03\x03\x00\x02\x02\x28'; do
  printf "$head" | timeout 5 bash -c 'cat >/dev/tcp/127.0.0.1/50000' 2>/dev/null || true
done
check "the proxy survives malformed input" \
  bash -c "[ \"\$(curl -sS -o /dev/null -w '%{http_code}' --max-time 10 -x http://127.0.0.1:50000 http://blocked.test/)\" = 403 ]"
# Three hundred more, each a process and a connection of its own, eight at a time: their number
# is what counts, and one by one they take minutes on a busy machine.
seq 300 | xargs -P 8 -I{} curl -s -o /dev/null -w '%{http_code}\n' --max-time 30 -x http://127.0.0.1:50000 \
  --cacert ca.pem https://blocked.test/ >more.codes || true
check "300 more blocked requests get the block page" test "$(grep -c '^403$' more.codes)" -eq 300
rss_after=$(awk '/VmRSS/ {print $2}' /proc/$proxy/status)
echo "proxy memory: ${rss_before} kB before the crowd, ${rss_after} kB after 300 more requests"
check "memory stays bounded" test "$rss_after" -lt $((rss_before + 65536))

exec 3>&-  # standard input closes: the driver stops the proxy
wait "$proxy" || true
check "stop closes the listener" grep -q "Proxy stopped" proxy.log
check "a blocked CONNECT was logged" grep -q "BLOCK CONNECT (show page) to www.blocked.test from 127.0.0.1:" proxy.log
check "a refused origin was logged" grep -q "connection error: .*certificate verify failed" proxy.log

echo "e2e_blocker: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
