#!/usr/bin/env bash
# What a change of the state document costs the server: a PUT of the whole
# document against a PATCH (merge patch and JSON Patch) that changes one
# member of the same document, and the add action. For a small document (the
# default state) and a large one (a state with a 400-entry list beside it).
#
#   bench/change_bench.sh [path/to/tarv-server] [seconds per run]
#
# Needs wrk. Prints requests per second and the server's CPU time per
# request (user and system, from /proc), which counts for more: wrk shares
# the cores, and the system time is mostly the durable save.
set -euo pipefail
binary=$(realpath "${1:-build/release/tarv-server}")
seconds=${2:-8}

work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$binary" "$work/tarv-server"
mkdir -p "$work/data/json"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '{"server":{"port":%d}}' "$port" > "$work/data/json/app-config.json"
printf '{"confirmUpdate":"manual"}' > "$work/data/json/controller-config.json"
(cd "$work" && TARV_NO_BROWSER=1 exec ./tarv-server > server.out 2> server.err) &
pid=$!
url=http://127.0.0.1:$port
for _ in $(seq 50); do curl -fs "$url/api/health" > /dev/null && break; sleep 0.1; done

small='{"configTab":{"stingerImage":{"file":"","folder":"","mode":"single"}},"stingerRequestId":0,"tarv":[{"pName1":"Player 1","pName2":"Player 2","pScore1":0,"pScore2":0}],"winAnimeRequestId":0}'
large=$(python3 - <<'EOF'
import json
roster = [{"name": "Player %d" % i, "team": "Team %d" % (i % 16), "seed": i, "notes": "x" * 20}
          for i in range(400)]
print(json.dumps({"configTab": {"stingerImage": {"file": "", "folder": "", "mode": "single"}},
                  "roster": roster, "stingerRequestId": 0,
                  "tarv": [{"pName1": "Player 1", "pName2": "Player 2", "pScore1": 0,
                            "pScore2": 0}], "winAnimeRequestId": 0}, separators=(",", ":")))
EOF
)

# User and system CPU ticks of the server so far.
cpuTicks() { awk '{print $14, $15}' "/proc/$pid/stat"; }
ticksPerSecond=$(getconf CLK_TCK)

# run NAME METHOD PATH CONTENT-TYPE BODY
run() {
  local lua="$work/$1.lua"
  local body="$work/$1.body"
  printf '%s' "$5" > "$body"
  cat > "$lua" <<EOF
local f = io.open("$body", "rb")
wrk.method = "$2"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "$4"
EOF
  local before after out requests
  before=($(cpuTicks))
  out=$(wrk -t1 -c4 -d"${seconds}s" -s "$lua" "$url$3")
  after=($(cpuTicks))
  requests=$(awk '/requests in/ {print $1}' <<< "$out")
  awk -v name="$1" -v bytes="${#5}" -v n="$requests" -v hz="$ticksPerSecond" \
    -v user=$((after[0] - before[0])) -v sys=$((after[1] - before[1])) \
    -v rps="$(awk '/Requests\/sec/ {print $2}' <<< "$out")" \
    'BEGIN { printf "%-20s %7d %7.0f %9.1f %9.1f\n", name, bytes, rps, user / hz * 1e6 / n,
             sys / hz * 1e6 / n }'
}

printf '%-20s %7s %7s %9s %9s\n' change "body B" "req/s" "user us" "system us"
for size in small large; do
  document=${!size}
  curl -fs -X PUT --data "$document" "$url/api/state" > /dev/null
  run "put-$size" PUT /api/state application/json "$document"
  run "merge-patch-$size" PATCH /api/state application/merge-patch+json '{"tarv":[{"pName1":"Player 1","pName2":"Player 2","pScore1":3,"pScore2":0}]}'
  run "json-patch-$size" PATCH /api/state application/json-patch+json '[{"op":"replace","path":"/tarv/0/pScore1","value":4}]'
  run "add-$size" POST '/api/state/add?path=/tarv/0/pScore1' text/plain ''
done
