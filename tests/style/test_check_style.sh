#!/usr/bin/env bash
# scripts/check-style and the tree's rules: a file laid out otherwise is
# named and fails the check, --fix lays it out as .clang-format says (and
# then it passes); .clang-tidy's set reports a use after a move and fails.
# The files are a scratch folder's, with a copy of the tree's .clang-format
# beside them (clang-format takes the nearest one above a file). Seen to
# fail: with the check's -Werror taken out (case 1's status), with
# AccessModifierOffset -2 in the copy (case 1's layout), with bugprone-*
# turned off in .clang-tidy (case 2).
# Usage: test_check_style.sh [CASE]
. "$(dirname "$0")/../tools/lib.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/.clang-format" "$work/"

fail() {
  echo "FAIL: $*"
  exit 1
}

case_layout_checked_and_fixed() {
printf '%s\n' '#include <vector>' '#include <string>' 'namespace shapes {' 'class box {' \
  '  public:' '  int area(const int* side){ if (!side) return 0; return side[0]*side[1]; }' \
  '};' '}' >"$work/box.cpp"
status=0
out=$("$root/scripts/check-style" --format "$work/box.cpp" 2>&1) || status=$?
[[ $status -eq 1 ]] || fail "a file laid out otherwise: status $status, not 1: $out"
grep -qF "$work/box.cpp" <<<"$out" || fail "the file is not named: $out"
"$root/scripts/check-style" --fix "$work/box.cpp" >/dev/null || fail "--fix failed"
# Google's style with the tree's changes: 4 spaces, public: at the class's
# indentation, includes sorted within their block, the namespace's end named.
expected=$(printf '%s\n' '#include <string>' '#include <vector>' 'namespace shapes {' \
  'class box {' 'public:' '    int area(const int* side) {' '        if (!side) return 0;' \
  '        return side[0] * side[1];' '    }' '};' '}  // namespace shapes')
[[ $(cat "$work/box.cpp") == "$expected" ]] ||
  fail "--fix laid it out as: $(cat "$work/box.cpp")"
out=$("$root/scripts/check-style" --format "$work/box.cpp" 2>&1) || fail "after --fix: $out"
}

case_tidy_set_reports() {
printf '%s\n' '#include <string>' '#include <utility>' 'std::string f(std::string s) {' \
  '    std::string t = std::move(s);' '    return s + t;' '}' >"$work/moved.cpp"
status=0
out=$(cd "$work" &&
        clang-tidy --quiet --config-file="$root/.clang-tidy" moved.cpp -- -std=c++17 2>&1) ||
  status=$?
[[ $status -ne 0 ]] || fail "a finding did not fail clang-tidy: $out"
grep -q "moved.cpp:5:12: error: 's' used after it was moved \[bugprone-use-after-move" <<<"$out" ||
  fail "no use-after-move finding: $out"
}

run_cases "${1:-}"
