# make_base TOLVANE DIR N: a BBS directory made by `tolvane init` whose users
# table holds N generated callers of every outcome (raised, lowered, kept, no
# limits row, ratio 0, Kbytes counted in tens). Sourced by the benchmarks
# that need a large user base.
make_base() {
  "$1" init "$2" >/dev/null
  sqlite3 "$2/bbs.db" <<SQL
DELETE FROM users;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $3)
INSERT INTO users(name, security_level, num_downloads, kb_downloaded, num_uploads, kb_uploaded, minutes_left)
SELECT printf('Caller %07d', i),
       CASE i % 11 WHEN 0 THEN 10 WHEN 1 THEN 19 WHEN 2 THEN 20 WHEN 3 THEN 29 WHEN 4 THEN 30
                   WHEN 5 THEN 39 WHEN 6 THEN 40 WHEN 7 THEN 49 WHEN 8 THEN 50 WHEN 9 THEN 100
                   ELSE 77 END,
       (i * 7) % 60, (i * 131) % 3000, (i * 3) % 12, (i * 17) % 2500, (i * 13) % 200
FROM n;
SQL
}
