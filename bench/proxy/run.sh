#!/usr/bin/env bash
# Our intercepting proxy against mitmdump (answering blocked hosts with a 403 through an add-on),
# in one run on loopback inside a private network namespace:
#   - blocked answers per second (CONNECT + TLS handshake + 403) with 32 concurrent clients, and p99
#   - throughput of a 256 MiB body relayed on the allowed path, also against a direct connection
# Goals: >= 5x mitmdump's answers/s, >= 3x its relay throughput, >= 0.5 of direct.
#   bench/proxy/run.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "${1:-$here/../../build}/bin" && pwd)
if [ -z "${VELMORA_IN_NETNS:-}" ]; then exec unshare -n env VELMORA_IN_NETNS=1 "$0" "$@"; fi
ip link set lo up
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
export HOME="$work/home"
mkdir -p "$HOME" www
clients=32 seconds=${BENCH_SECONDS:-8}

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=Bench Root" \
  -keyout ca.key -out ca.pem 2>/dev/null
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost \
  -keyout origin.key -out origin.csr 2>/dev/null
openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
  -extfile <(printf 'subjectAltName=DNS:localhost\n') -out origin.pem 2>/dev/null
head -c $((256 << 20)) /dev/zero >www/big

"$bin/velmora-test-signer" --ca-cert ca.pem --ca-key ca.key --port 8787 >/dev/null 2>&1 &
pids+=($!)
(cd www && exec openssl s_server -quiet -accept 8443 -cert ../origin.pem -key ../origin.key -WWW) >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
mkfifo proxy.in
SSL_CERT_FILE="$work/ca.pem" "$bin/velmora-mitm-driver" --api http://127.0.0.1:8787 --token t \
  --cert blocked.test,localhost --block blocked.test <proxy.in >proxy.log 2>&1 &
pids+=($!)
exec 3>proxy.in
mitmdump -q --listen-host 127.0.0.1 -p 50010 -s "$here/block403.py" --set confdir="$work/mitm" \
  --set connection_strategy=lazy --set stream_large_bodies=1m --set ssl_verify_upstream_trusted_ca="$work/ca.pem" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 200); do grep -q ready proxy.log && (exec 4<>/dev/tcp/127.0.0.1/50010) 2>/dev/null && break; sleep 0.1; done

read -r ours_rate ours_p99 < <(python3 "$here/load.py" 50000 "$clients" "$seconds")
read -r mitm_rate mitm_p99 < <(python3 "$here/load.py" 50010 "$clients" "$seconds")

speed() { curl -s -k -o /dev/null -w '%{speed_download}' --max-time 300 "$@" https://localhost:8443/big || true; }
direct=$(speed)
ours_relay=$(speed -x http://127.0.0.1:50000)
mitm_relay=$(speed -x http://127.0.0.1:50010)

mib() { awk -v b="$1" 'BEGIN { printf "%.1f MiB/s", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "blocked answers/s with $clients clients: ours $ours_rate, mitmdump $mitm_rate"
echo "p99 latency: ours $ours_p99 ms, mitmdump $mitm_p99 ms"
echo "256 MiB relay: ours $(mib "$ours_relay"), mitmdump $(mib "$mitm_relay"), direct $(mib "$direct")"
echo "ratio answers/s ours/mitmdump: $(ratio "$ours_rate" "$mitm_rate") (goal >= 5)"
echo "ratio p99 mitmdump/ours: $(ratio "$mitm_p99" "$ours_p99")"
echo "ratio relay ours/mitmdump: $(ratio "$ours_relay" "$mitm_relay") (goal >= 3)"
echo "ratio relay ours/direct: $(ratio "$ours_relay" "$direct") (goal >= 0.5)"
