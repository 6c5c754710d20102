#!/usr/bin/env bash
# The repository's sync beside `curl --parallel --parallel-max 12` on the same
# gzip pieces from the same nginx, in one run: on loopback and over slow links
# between network namespaces (/work/shared/tools/slow-link.sh, BBR on both
# ends), for a tree of 4 MiB pieces and one of 64 KiB pieces, half random
# bytes and half text each. Every tree is compared exact afterwards (ours by
# each file's SHA-1, curl's piece files by theirs); peak resident sets
# come from /usr/bin/time. Ours and curl alternate, RUNS times each.
#
# Ours is done only once its files are durable (one sync of their file
# system before the version is recorded); plain curl leaves its pieces in
# the page cache. "curl+sync" is curl, then `sync -f` on its folder, timed
# together: the durable peer, and x_durable each row's speed beside it. On
# a folder in memory (WORK on /dev/shm) the two curls are the same.
#
#   scripts/bench-sync.sh              every link and tree
#   LINKS="loopback 80" TREES="64:192" REQUESTS="12 24 48" scripts/bench-sync.sh
#
# LINKS: "loopback", a one-way delay in ms ("80"), or delay/loss % ("80/1").
# TREES: PIECE_KIB:MIB. REQUESTS: ours with as many requests as connections
# per host ("24", or "12x6" for 12 requests over 6 connections). CPUS: the
# processors the clients run on (nginx runs on the others). HTTP2=1 adds the
# same rows over TLS with HTTP/2 (nginx "http2", curl --http2, ours trusting a
# CA made here).
# Needs root for the slow links (vde2, iproute2), nginx, curl, sha1sum.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
LINKS=${LINKS:-"loopback 25 80 80/1"}
TREES=${TREES:-"4096:512 64:192"}
REQUESTS=${REQUESTS:-"12 24"}
RUNS=${RUNS:-2}
CPUS=${CPUS:-0-3}
SERVER_CPUS=${SERVER_CPUS:-4-7}
WORK=${WORK:-/tmp/bench-sync}
BUILD=${BUILD:-$root/build-bench}
export NAME=${NAME:-sl71} SUBNET=${SUBNET:-10.71.0}
link_tool=${SLOW_LINK:-/work/shared/tools/slow-link.sh}
tool=$BUILD/bench/bench_sync_run
# A port free at the start, so that runs beside other benchmarks do not meet.
port=${PORT:-$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')}
proto=http

[ -x "$tool" ] || { echo "bench-sync: build $tool first (cmake --build $BUILD --target bench_sync_run)" >&2; exit 1; }
mkdir -p "$WORK"

cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  [ -n "${link_up:-}" ] && "$link_tool" down || true
}
trap cleanup EXIT

# The tree of PIECE_KIB-KiB pieces, made once.
make_tree() {
  local dir=$WORK/tree-$1-$2
  [ -s "$dir/pieces" ] || { rm -rf "$dir"; mkdir -p "$dir"; "$tool" make "$dir" "$2" "$1"; }
  # The served piece files' own sums, by the names curl saves them under.
  [ -s "$dir/piece-sums" ] ||
    (cd "$dir/www" && xargs sha1sum <../pieces | awk '{ print $1 "  " NR - 1 }' >../piece-sums)
  echo "$dir"
}

# A CA and a server certificate for both server addresses.
make_pki() {
  local d=$WORK/pki
  [ -s "$d/server.crt" ] && return
  mkdir -p "$d/store"
  openssl req -x509 -newkey rsa:2048 -nodes -days 3 -subj /CN=bench-root -keyout "$d/root.key" -out "$d/root.pem" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=bench-server -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,IP:%s.1\nextendedKeyUsage=serverAuth\nkeyUsage=critical,digitalSignature,keyEncipherment\n' \
    "$SUBNET" >"$d/ext"
  openssl x509 -req -in "$d/server.csr" -CA "$d/root.pem" -CAkey "$d/root.key" -CAcreateserial -days 3 \
    -extfile "$d/ext" -out "$d/server.crt" 2>/dev/null
  cp "$d/root.pem" "$d/store/" && openssl rehash "$d/store" >/dev/null 2>&1
}

# nginx serving `dir` on `address` (in the server namespace on a slow link),
# over TLS with HTTP/2 when proto is https.
start_nginx() {
  local dir=$1 address=$2 in=$3
  stop_nginx
  local listen="$address:$port"
  [ "$proto" = https ] && listen="$address:$port ssl http2; ssl_certificate $WORK/pki/server.crt; ssl_certificate_key $WORK/pki/server.key"
  cat >"$WORK/nginx.conf" <<EOF
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  default_type application/octet-stream;
  server { listen $listen; root $dir/www; }
}
EOF
  $in taskset -c "$SERVER_CPUS" nginx -c "$WORK/nginx.conf" -p "$WORK"
}

stop_nginx() {
  if [ -f "$WORK/nginx.pid" ]; then
    kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [ -f "$WORK/nginx.pid" ] || break; sleep 0.1; done
    rm -f "$WORK/nginx.pid"
  fi
}

# One client run: prints "seconds peak_KiB"; fails when the tree is not exact.
run_client() {
  local kind=$1 dir=$2 url=$3 in=$4 count=${5:-}
  local out=$WORK/out
  rm -rf "$out" "$out.state"; mkdir -p "$out"; sync
  local timing=$WORK/time.txt
  if [ "$kind" = curl ] || [ "$kind" = curl+sync ]; then
    awk -v url="$url" -v out="$out" '{ printf "url = \"%s/%s\"\noutput = \"%s/%d\"\n", url, $0, out, NR - 1 }' \
      "$dir/pieces" >"$WORK/curl.cfg"
    local tls=()
    [ "$proto" = https ] && tls=(--http2 --cacert "$WORK/pki/root.pem")
    local durable=()
    [ "$kind" = curl+sync ] && durable=(sh -c '"$@" && sync -f "$0"' "$out")
    $in /usr/bin/time -f "%e %M" -o "$timing" taskset -c "$CPUS" "${durable[@]}" \
      curl -s --no-progress-meter --fail "${tls[@]}" --parallel --parallel-max 12 -K "$WORK/curl.cfg"
    (cd "$out" && sha1sum -c --quiet --strict "$dir/piece-sums") >&2 ||
      { echo "bench-sync: curl's pieces differ" >&2; return 1; }
  else
    local requests=${count%x*} connections=${count#*x}
    $in env BENCH_TRUST_DIR="$WORK/pki/store" /usr/bin/time -f "%e %M" -o "$timing" taskset -c "$CPUS" \
      "$tool" sync "$url" "$out" "$requests" "$connections" >"$WORK/ours.txt" 2>"$WORK/ours.log" ||
      { echo "bench-sync: our sync failed:" >&2; tail -5 "$WORK/ours.log" >&2; return 1; }
    (cd "$out" && sha1sum -c --quiet --strict "$dir/sums") >&2 || { echo "bench-sync: our tree differs" >&2; return 1; }
    [ "$(find "$out" -type f | wc -l)" = "$(wc -l <"$dir/sums")" ] || { echo "bench-sync: extra files" >&2; return 1; }
  fi
  rm -rf "$out" "$out.state"
  cat "$timing"
}

echo "# $(date -u +%FT%TZ) $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); clients on CPUs $CPUS"
printf "%-10s %-6s %-12s %5s %9s %8s %7s %9s %9s %7s\n" link piece client run seconds MB/s x_curl x_durable RSS_MiB \
  x_RSS
for tree in $TREES; do
  kib=${tree%%:*} mib=${tree#*:}
  dir=$(make_tree "$kib" "$mib")
  bytes=$((mib * 1024 * 1024))
  for link in $LINKS; do
    in="" address=127.0.0.1
    if [ "$link" != loopback ]; then
      delay=${link%%/*} loss=0
      [ "$link" != "${link#*/}" ] && loss=${link#*/}
      "$link_tool" up "$delay" "$loss" >/dev/null
      link_up=1
      for side in server client; do
        "$link_tool" "$side" sysctl -qw net.ipv4.tcp_congestion_control=bbr >/dev/null || true
      done
      address=$SUBNET.1
      in="$link_tool client"
    fi
    protos=http
    [ "${HTTP2:-0}" = 1 ] && { make_pki; protos="http https"; }
    for proto in $protos; do
      if [ "$link" = loopback ]; then
        start_nginx "$dir" "$address" ""
      else
        start_nginx "$dir" "$address" "$link_tool server"
      fi
      url=$proto://$address:$port
      suffix=""
      [ "$proto" = https ] && suffix=" h2"
      for run in $(seq "$RUNS"); do
        clients=(curl curl+sync)
        for r in $REQUESTS; do
          [ "$r" = "${r#*x}" ] && r="${r}x${r}"
          clients+=("ours:$r")
        done
        # Alternate who goes first.
        if [ $((run % 2)) = 0 ]; then
          reversed=()
          for ((i = ${#clients[@]} - 1; i >= 0; i--)); do reversed+=("${clients[i]}"); done
          clients=("${reversed[@]}")
        fi
        declare -A result=() printed=()
        for client in "${clients[@]}"; do
          result[$client]=$(run_client "${client%%:*}" "$dir" "$url" "$in" "${client#*:}")
        done
        read -r curl_s curl_kib <<<"${result[curl]}"
        read -r durable_s _ <<<"${result[curl+sync]}"
        # The peers first, then ours in the order they ran.
        for client in curl curl+sync "${clients[@]}"; do
          [ "${client%%:*}" != ours ] && [ -n "${printed[$client]:-}" ] && continue
          read -r s kib_rss <<<"${result[$client]}"
          printf "%-10s %-6s %-12s %5s %9.2f %8.1f %7.2f %9.2f %9.1f %7.2f\n" "$link" "${kib}K" \
            "${client/ours:/ours }${suffix}" "$run" "$s" "$(echo "$bytes / $s / 1000000" | bc -l)" \
            "$(echo "$curl_s / $s" | bc -l)" "$(echo "$durable_s / $s" | bc -l)" "$(echo "$kib_rss / 1024" | bc -l)" \
            "$(echo "$kib_rss / $curl_kib" | bc -l)"
          printed[$client]=1
        done
        unset printed result
      done
      stop_nginx
    done
    if [ -n "${link_up:-}" ]; then "$link_tool" down; link_up=""; fi
  done
done
