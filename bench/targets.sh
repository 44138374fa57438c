# The pass/fail lines of the targets a benchmark measures, sourced by
# run_cost.sh, door_cost.sh, audit_bench.sh and postgres_nodes.sh. They only
# print: a benchmark's exit status says whether it ran, not whether it met them.

# target NAME VALUE OP LIMIT: one line, OP being <= or >=, e.g.
#   target: lowering run / sqlite3 update <= 1.00: 1.120 FAIL
target() {
  awk -v name="$1" -v value="$2" -v op="$3" -v limit="$4" 'BEGIN {
    met = (op == "<=") ? value + 0 <= limit + 0 : value + 0 >= limit + 0
    printf "target: %s %s %s: %s %s\n", name, op, limit, value, met ? "PASS" : "FAIL"
  }'
}
