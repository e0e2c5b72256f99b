#!/usr/bin/env bash
# flashmorph.exe under wine, driven from the Linux side where a Windows test
# program cannot reach: Ctrl-C while it waits on a pipe (wine turns SIGINT
# sent to the process into CTRL_C_EVENT), another program holding the old
# .73k open for a moment or for long, and sixteen runs at once on one name.
#
# usage: wine_test.sh RUN-UNDER-WINE PREFIX WINE FLASHMORPH.EXE HOLD_FILE.EXE HOLD_PIPE.EXE
# (RUN-UNDER-WINE makes the wine prefix PREFIX if need be; the cases then
# start wine themselves, to signal it.)
set -uo pipefail
run_under_wine=$1
export WINEPREFIX=$2
wine=$3
program=$(realpath "$4")
holder=$(realpath "$5")
pipe_holder=$(realpath "$6")
export WINEDEBUG=${WINEDEBUG:--all}
export LC_ALL=C.UTF-8 # wine maps names through the locale, as run-under-wine.sh says
"$run_under_wine" "$WINEPREFIX" "$wine" cmd /c exit 0 || { echo "no wine prefix"; exit 1; }

# STATUS_CONTROL_C_EXIT (0xC000013A) as a POSIX parent sees it: its low byte.
readonly interrupted_status=58
readonly failure_status=255
readonly create_failed="Could not create 73K file!"
readonly old_output="the .73k that an earlier run left"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
source "$(dirname "$0")/../cases.sh"
findings=()

fail() {
    findings+=("$current: $*")
}

check() { # check DESCRIPTION TEST...
    local description=$1
    shift
    "$@" || fail "$description"
}

begin() {
    current=$1
    findings=()
    work=$root/$(printf '%s' "$1" | tr -c 'a-z0-9' '-')
    mkdir -p "$work"
    cd "$work" || exit 2
}

end() {
    if ((${#findings[@]})); then
        case_failed "$current" "${findings[@]}"
    else
        case_passed "$current"
    fi
}

# The TI-73 version of $1, from the tests' own oracle.
oracle=$(realpath "$(dirname "$0")/../expected_conversion.py")
expected_conversion() {
    python3 "$oracle" "$1" /dev/stdout
}

# Nothing but the input and the old output is left, the old output as it
# was: no temporary, nothing half-written.
only_old_output_left() {
    [[ $(ls -A | grep -v -e '^console$' | sort | tr '\n' ' ') == "app.73k app.8xk " ]] &&
        [[ $(cat app.73k) == "$old_output" ]]
}

converted_correctly() {
    cmp -s app.73k <(expected_conversion app.8xk)
}

temporary_size() {
    local file
    for file in app.73k.*.tmp; do
        [[ -e $file ]] && stat -c %s "$file" && return
    done
    echo 0
}

# Waits, up to ten seconds, until the temporary's size compares with SIZE
# as OPERATOR (-ge, -eq) says.
wait_for_temporary() {
    local operator=$1 size=$2 tries=0
    until [ "$(temporary_size)" "$operator" "$size" ]; do
        tries=$((tries + 1))
        ((tries < 2000)) || { fail "no temporary of $operator $size bytes appeared"; return; }
        sleep 0.005
    done
}

# Ctrl-C while the program is blocked reading a FIFO that has been fed
# more than one block: then either more input and the end a second later,
# or six silent seconds in which the read stays blocked.
interrupt_case() {
    local after=$1
    begin "Ctrl-C while waiting on a pipe, then $after"
    printf '%s' "$old_output" >app.73k
    mkfifo app.8xk
    "$wine" "$program" app >console 2>&1 &
    local pid=$!
    exec 3>app.8xk
    head -c 100000 /dev/zero >&3
    wait_for_temporary -ge 65536 # a whole block written: part-way through
    kill -INT "$pid"
    local started=$SECONDS
    if [[ $after == "the end of the input" ]]; then
        sleep 1
        head -c 5000 /dev/zero >&3
        exec 3>&-
    else
        sleep 6 &
        local silence=$!
    fi
    wait "$pid"
    local status=$?
    local took=$((SECONDS - started))
    [[ -n ${silence:-} ]] && { exec 3>&-; wait "$silence"; }
    check "ended with $status, not STATUS_CONTROL_C_EXIT" test "$status" -eq "$interrupted_status"
    check "printed $(cat console)" test ! -s console
    check "left $(ls -A | tr '\n' ' ')" only_old_output_left
    if [[ $after != "the end of the input" ]]; then
        check "took ${took}s: waited for the blocked read" test "$took" -lt 5
    fi
    end
}

# Starts hold_file.exe on app.73k for MILLISECONDS and waits, ten seconds
# at most, until it holds it; sets holder_pid. (start_holder MILLISECONDS)
start_holder() {
    "$wine" "$holder" app.73k "$1" >held 2>&1 &
    holder_pid=$!
    local tries=0
    until grep -q held held 2>/dev/null; do
        tries=$((tries + 1))
        ((tries < 1000)) || { fail "the holder never held the file"; return 1; }
        sleep 0.01
    done
}

# Another program holds the old .73k open, as a scanner would.
held_case() {
    local milliseconds=$1 expect=$2
    begin "old output held open for $milliseconds ms"
    printf '%s' "$old_output" >app.73k
    head -c 20000 /dev/urandom >app.8xk
    local holder_pid
    start_holder "$milliseconds"
    "$wine" "$program" app >console 2>&1
    local status=$?
    wait "$holder_pid"
    rm -f held
    if [[ $expect == converted ]]; then
        check "ended with $status: $(cat console)" test "$status" -eq 0
        check "wrong bytes in app.73k" converted_correctly
        check "left $(ls -A | tr '\n' ' ')" test "$(ls -A | grep -c -v -e '^console$')" -eq 2
    else
        check "ended with $status" test "$status" -eq "$failure_status"
        check "printed $(cat console)" test "$(cat console)" = "$create_failed"
        check "left $(ls -A | tr '\n' ' ')" only_old_output_left
    fi
    end
}

# Ctrl-C while a refused rename waits to be tried again ends the wait at
# once, and the temporary goes.
interrupted_wait_case() {
    begin "Ctrl-C while a refused rename waits"
    printf '%s' "$old_output" >app.73k
    head -c 20000 /dev/urandom >app.8xk
    local holder_pid
    start_holder 5000 || { end; return; }
    "$wine" "$program" app >console 2>&1 &
    local pid=$!
    wait_for_temporary -eq 20000 # the whole file written: at its rename
    kill -INT "$pid"
    local started=$EPOCHREALTIME
    wait "$pid"
    local status=$?
    local took=$(python3 -c "print(round(($EPOCHREALTIME - $started) * 1000))")
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    rm -f held
    check "ended with $status, not STATUS_CONTROL_C_EXIT" test "$status" -eq "$interrupted_status"
    check "took $took ms after the signal" test "$took" -lt 900
    check "left $(ls -A | tr '\n' ' ')" only_old_output_left
    end
}

# Sixteen runs at once on one name: each holds the .73k for a moment (its
# check that the output is not the input, its rename), and none may fail.
crowd_case() {
    local round=$1
    begin "sixteen runs at once, round $round"
    printf '%s' "$old_output" >app.73k
    head -c 30000 /dev/urandom >app.8xk
    local pids=() index
    for index in $(seq 16); do
        "$wine" "$program" app >"console-$index" 2>&1 &
        pids+=($!)
    done
    local refused=0
    for index in "${!pids[@]}"; do
        wait "${pids[$index]}" || refused=$((refused + 1))
    done
    check "$refused of 16 runs failed: $(cat console-* | sort | uniq -c)" test "$refused" -eq 0
    rm -f console-*
    check "wrong bytes in app.73k" converted_correctly
    check "left $(ls -A | tr '\n' ' ')" test "$(ls -A | wc -l)" -eq 2
    end
}

# A failure whose message cannot be printed, to a full device or a pipe
# whose reader has gone: the status still says so, and nothing is left.
unprintable_case() {
    local into=$1
    begin "a failure told to $into"
    printf '%s' "$old_output" >app.73k
    head -c 20000 /dev/urandom >app.8xk
    local holder_pid
    start_holder 3000 || { end; return; } # the rename is refused
    local status
    if [[ $into == /dev/full ]]; then
        "$wine" "$program" app >/dev/full 2>/dev/null
        status=$?
    else
        status=$({ { "$wine" "$program" app 2>/dev/null; echo $? >status; } | true; } ; cat status)
        rm -f status
    fi
    wait "$holder_pid"
    rm -f held
    check "ended with $status" test "$status" -eq "$failure_status"
    check "left $(ls -A | tr '\n' ' ')" only_old_output_left
    end
}

# A folder that takes no new file (chattr +i, as root): the output is
# rewritten in place, keeps its attributes, and is cut at its new end; an
# input too large to hold and an output of two names are refused before the
# old one loses a byte.
closed_folder_case() {
    local kind=$1
    begin "a folder that takes no new file: $kind"
    case $kind in
    longer) head -c 20000 /dev/urandom >app.8xk ;;
    shorter) head -c 200 /dev/urandom >app.8xk ;;
    "too large") ln -s /dev/zero app.8xk ;;
    "two names") head -c 200 /dev/urandom >app.8xk ;;
    esac
    if [[ $kind == shorter ]]; then
        head -c 30000 /dev/zero | tr '\0' o >app.73k
    else
        printf '%s' "$old_output" >app.73k
    fi
    [[ $kind == "two names" ]] && ln app.73k other.73k
    "$wine" cmd /c attrib +s app.73k >/dev/null
    if ! chattr +i . 2>/dev/null; then
        echo "skipped: $current (chattr +i needs root and a file system that has it)"
        return
    fi
    "$wine" "$program" app >"$root/console" 2>&1 # not in the closed folder
    local status=$?
    chattr -i .
    case $kind in
    longer | shorter)
        check "ended with $status: $(cat "$root/console")" test "$status" -eq 0
        check "wrong bytes in app.73k" converted_correctly
        check "attributes now $("$wine" cmd /c attrib app.73k)" \
            grep -q '^ *A *S' <("$wine" cmd /c attrib app.73k)
        check "left $(ls -A | tr '\n' ' ')" test "$(ls -A | wc -l)" -eq 2
        ;;
    *)
        check "ended with $status" test "$status" -eq "$failure_status"
        check "said $(cat "$root/console")" test "$(cat "$root/console")" == "$create_failed"
        [[ $kind == "two names" ]] && rm other.73k
        check "left $(ls -A | tr '\n' ' ')" only_old_output_left
        ;;
    esac
    end
}

# The case's folder as a Windows program names it, for names given in full.
windows_name_of_here() { "$wine" winepath -w "$PWD" 2>/dev/null | tr -d '\r'; }

# Explorer's verb on a selection: a run of flashmorph-open.exe per file,
# all started at once. One of them converts every file and shows the one
# report; the others hand their names over and end. A selection started
# once the first has finished is a run and a report of its own. wine's
# relay trace, narrowed to MessageBoxW, counts the message boxes.
opener=$(dirname "$program")/flashmorph-open.exe
start_selection() { # start_selection FIRST LAST: a run for each of fFIRST..fLAST.8xk
    local index
    pids=()
    for ((index = $1; index <= $2; index++)); do
        WINEDEBUG=+relay "$wine" "$opener" "$folder\\f$index.8xk" >"out.$index" 2>"trace.$index" &
        pids+=($!)
    done
}
finish_selection() { # sets outcome: how many runs failed, and how many message boxes there were
    local pid failed=0
    for pid in "${pids[@]}"; do
        wait "$pid" || failed=$((failed + 1))
    done
    outcome="$failed $(cat trace.* | grep -c 'Call user32.MessageBoxW(')"
    rm -f trace.*
}
selection_case() {
    begin "a selection of 50 files, 10 of them missing, and one of 3 later"
    local index
    # Explorer names each file in full.
    folder=$(windows_name_of_here)
    for ((index = 1; index <= 40; index++)); do
        head -c 300 /dev/urandom >"f$index.8xk"
    done
    "$wine" reg add 'HKCU\Software\Wine\Debug' /v RelayInclude /t REG_SZ \
        /d user32.MessageBoxW /f >/dev/null
    start_selection 1 50
    finish_selection
    # Each run's status is its own file's: the ten whose file is missing fail.
    check "failed runs and message boxes: $outcome" test "$outcome" == "10 1"
    local expected="" reported
    for ((index = 41; index <= 50; index++)); do
        expected+="$folder\\f$index.8xk: Could not open 8XK file!"$'\r\n'
    done
    reported=$(cat out.* | sort)
    check "reported: $reported" test "$reported" == "$(printf '%s' "$expected" | sort)"
    for ((index = 1; index <= 40; index++)); do
        cmp -s "f$index.73k" <(expected_conversion "f$index.8xk") || fail "wrong bytes in f$index.73k"
    done
    rm -f out.*
    sleep 3
    head -c 300 /dev/urandom >f51.8xk
    head -c 300 /dev/urandom >f52.8xk
    start_selection 51 53
    finish_selection
    check "the second selection: failed runs and message boxes: $outcome" test "$outcome" == "1 1"
    check "the second selection reported: $(cat out.*)" \
        test "$(cat out.*)" == "$folder\\f53.8xk: Could not open 8XK file!"$'\r'
    check "wrong bytes in f51.73k" cmp -s f51.73k <(expected_conversion f51.8xk)
    "$wine" reg delete 'HKCU\Software\Wine\Debug' /v RelayInclude /f >/dev/null
    rm -f out.*
    check "left $(ls -A | tr '\n' ' ')" test "$(ls -A | wc -l)" -eq 84
    end
}

# A run's standard output and error, and its status, for a finding.
told() { # told INDEX
    printf 'run %s: status %s, said "%s", stderr "%s"' "$1" "$(cat "status.$1" 2>/dev/null)" \
        "$(cat "out.$1" 2>/dev/null)" "$(cat "err.$1" 2>/dev/null)"
}
start_run() { # start_run INDEX NAME: flashmorph-open on NAME in full, in the background
    ("$wine" "$opener" "$folder\\$2" >"out.$1" 2>"err.$1"; echo $? >"status.$1") &
    pids+=($!)
}

# The first run of a selection ends (End task, a crash) while it still
# takes names: the run that handed it its file converts the file itself.
first_run_ends_case() {
    begin "a first run that ends while it takes names"
    folder=$(windows_name_of_here)
    head -c 300 /dev/urandom >a.8xk
    head -c 300 /dev/urandom >b.8xk
    pids=()
    start_run a a.8xk
    local first=$!
    sleep 0.5 # its pipe listens
    start_run b b.8xk
    sleep 0.4 # b has handed its name over; a waits a second for more
    pkill -KILL -f "flashmorph-open.exe.*a\.8xk" || kill -KILL "$first"
    wait "${pids[@]}"
    check "b was lost: $(told b)" test "$(cat status.b)" -eq 0
    check "wrong bytes in b.73k" cmp -s b.73k <(expected_conversion b.8xk)
    rm -f out.* err.* status.*
    end
}

# The verb chosen twice on one selection, within the quiet second: every
# file converts once, and nothing is said of the second naming.
twice_case() {
    begin "one selection's verb chosen twice"
    folder=$(windows_name_of_here)
    local index
    pids=()
    for index in 1 2 3; do head -c 300 /dev/urandom >"s$index.8xk"; done
    for index in 1 2 3; do start_run "first-$index" "s$index.8xk"; done
    sleep 0.3
    for index in 1 2 3; do start_run "again-$index" "s$index.8xk"; done
    wait "${pids[@]}"
    for index in 1 2 3; do
        for run in "first-$index" "again-$index"; do
            check "$(told "$run")" test "$(cat "status.$run")" -eq 0 -a ! -s "out.$run"
        done
        check "wrong bytes in s$index.73k" cmp -s "s$index.73k" <(expected_conversion "s$index.8xk")
    done
    rm -f out.* err.* status.*
    check "left $(ls -A | tr '\n' ' ')" test "$(ls -A | wc -l)" -eq 6
    end
}

# Another program holds the selection's names: one that takes what it is
# sent and never answers, or one whose only instance is busy. The run
# converts alone, within the bound of a handover (the bound is for a run
# that hangs, not a measure of speed).
pipe_held_case() {
    local mode=$1
    begin "the selection's pipe held by a program that is $mode"
    folder=$(windows_name_of_here)
    head -c 300 /dev/urandom >h.8xk
    "$wine" "$pipe_holder" "$mode" 30000 >held 2>&1 &
    local holder_pid=$! tries=0
    until grep -q held held 2>/dev/null; do
        tries=$((tries + 1))
        ((tries < 1000)) || { fail "the holder never held the pipe: $(cat held)"; break; }
        sleep 0.01
    done
    pids=()
    local started=$SECONDS
    start_run h h.8xk
    wait "${pids[@]}"
    local took=$((SECONDS - started))
    kill "$holder_pid" 2>/dev/null
    wait "$holder_pid" 2>/dev/null
    rm -f held
    check "$(told h)" test "$(cat status.h)" -eq 0
    check "took ${took}s: waited on the holder" test "$took" -lt 20
    check "wrong bytes in h.73k" cmp -s h.73k <(expected_conversion h.8xk)
    rm -f out.* err.* status.*
    end
}

# A name that Windows 10 takes for a device in any folder: refused, never
# read from or written into the device.
device_name_case() {
    begin "nul.8xk named in full, and the base name nul"
    folder=$(windows_name_of_here)
    "$wine" "$opener" "$folder\\nul.8xk" >out 2>&1
    local status=$?
    check "flashmorph-open ended with $status" test "$status" -eq "$failure_status"
    check "flashmorph-open said $(cat out)" \
        test "$(tr -d '\r' <out)" == "$folder\\nul.8xk: Could not open 8XK file!"
    "$wine" "$program" nul >out 2>&1
    status=$?
    check "flashmorph ended with $status" test "$status" -eq "$failure_status"
    check "flashmorph said $(cat out)" test "$(cat out)" == "Could not open 8XK file!"
    rm -f out
    check "left $(ls -A | tr '\n' ' ')" test -z "$(ls -A)"
    end
}

interrupt_case "the end of the input"
interrupt_case "six silent seconds"
held_case 300 converted
held_case 3000 refused
interrupted_wait_case
unprintable_case /dev/full
unprintable_case "a closed pipe"
selection_case
first_run_ends_case
twice_case
pipe_held_case silent
pipe_held_case busy
device_name_case
for kind in longer shorter "too large" "two names"; do
    closed_folder_case "$kind"
done
for round in 1 2 3; do
    crowd_case "$round"
done

cases_summary
