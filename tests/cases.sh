# The count of a shell suite's cases and its closing line, "N passed, N
# failed", which CI reads: sourced by tests/windows/wine_test.sh and
# tests/package/check-completions.sh.
passed=0
failed=0
failures=() # what each failed case found, printed again at the end

# case_passed NAME
case_passed() {
    passed=$((passed + 1))
    echo "ok: $1"
}

# case_failed NAME [WHAT-IT-FOUND...]
case_failed() {
    failed=$((failed + 1))
    echo "FAIL: $1"
    shift
    failures+=("$@")
}

# The failures again and the closing line; fails if any case failed.
cases_summary() {
    local failure
    echo
    for failure in "${failures[@]}"; do
        echo "  $failure"
    done
    echo "$passed passed, $failed failed"
    ((failed == 0))
}
