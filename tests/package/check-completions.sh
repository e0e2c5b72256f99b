#!/usr/bin/env bash
# Tab completion as a user meets it, in real interactive bash (with
# bash-completion), zsh (compinit) and fish, each driven through tmux:
#   check-completions.sh PREFIX
# PREFIX holds an installed flashmorph (cmake --install ... --prefix PREFIX,
# or an unpacked package's usr/); each shell finds the completion where it
# looks under it.
set -uo pipefail

prefix=$(realpath "$1")
share=$prefix/share
work=$(mktemp -d)
session=flashmorph-completion-$$
# tmux's server socket and fish's runtime files go in the test's folder, not
# in /tmp/tmux-UID and /tmp/fish.USER, which would outlast it.
export TMUX_TMPDIR=$work XDG_RUNTIME_DIR=$work
# A shell's background work (fish's first-run jobs) may still be writing
# as the session ends; the second removal takes what it wrote.
trap 'tmux kill-session -t "$session" 2>/dev/null; rm -rf "$work" 2>/dev/null ||
      { sleep 1; rm -rf "$work"; }' EXIT
source "$(dirname "$(realpath "$0")")/../cases.sh"

mkdir -p "$work/apps/games" "$work/apps/empty folder" "$work/home"
touch "$work/apps/world.8xk" "$work/apps/games/tetris.8xk" "$work/apps/notes.txt" \
      "$work/apps/UPPER.8XK" "$work/apps/my app.8xk"

# The screen's last line that holds anything.
screen_line() {
    tmux capture-pane -p -t "$session" | sed '/^[[:space:]]*$/d' | tail -n 1
}

# Types TEXT and a Tab at an empty prompt; the line must then read EXPECTED.
expect_completion() {
    local shell=$1 text=$2 expected=$3 line tries=0
    tmux send-keys -t "$session" C-u
    tmux send-keys -t "$session" -l "$text"
    tmux send-keys -t "$session" Tab
    while :; do
        sleep 0.1
        line=$(screen_line)
        line=${line#*> }
        [[ ${line%" "} == "$expected" ]] && break
        tries=$((tries + 1))
        if ((tries > 30)); then
            case_failed "$shell: '$text<Tab>' gave '$line', not '$expected'"
            return
        fi
    done
    case_passed "$shell: '$text<Tab>' gives '$expected'"
}

# Starts SHELL in tmux in the folder of applications with a bare "> "
# prompt and waits until it answers.
start_shell() {
    tmux kill-session -t "$session" 2>/dev/null
    tmux new-session -d -s "$session" -x 200 -y 20 -c "$work/apps" \
        env -i HOME="$work/home" TERM=xterm-256color PATH="$prefix/bin:/usr/bin:/bin" \
        XDG_DATA_DIRS="$share:/usr/share" "$@"
    local tries=0
    tmux send-keys -t "$session" -l "echo read""y"
    tmux send-keys -t "$session" Enter
    until tmux capture-pane -p -t "$session" | grep -q '^ready'; do
        tries=$((tries + 1))
        ((tries < 100)) || { case_failed "$1 did not start"; return 1; }
        sleep 0.1
    done
    tmux send-keys -t "$session" C-l
    sleep 0.2
}

cases() {
    local shell=$1
    expect_completion "$shell" "flashmorph wor" "flashmorph world"
    expect_completion "$shell" "flashmorph gam" "flashmorph games/"
    expect_completion "$shell" "flashmorph games/t" "flashmorph games/tetris"
    expect_completion "$shell" "flashmorph no" "flashmorph no"
    expect_completion "$shell" "flashmorph UP" "flashmorph UP"
}

# bash: bash-completion loads completions/flashmorph from XDG_DATA_DIRS.
cat >"$work/home/.bashrc" <<'RC'
PS1='> '
source /usr/share/bash-completion/bash_completion
RC
if start_shell bash --rcfile "$work/home/.bashrc" -i; then
    cases bash
fi

# zsh: compinit reads _flashmorph from the folders in fpath.
cat >"$work/home/.zshrc" <<RC
PS1='> '
fpath=("$share/zsh/site-functions" "$share/zsh/vendor-completions" \$fpath)
autoload -Uz compinit && compinit -u -d "$work/home/.zcompdump"
RC
if start_shell env ZDOTDIR="$work/home" zsh -i; then
    cases zsh
fi

# fish: vendor_completions.d under XDG_DATA_DIRS.
mkdir -p "$work/home/.config/fish"
# Marks fish as set up already, so that it starts no first-run jobs (such as
# generating completions from every manual page) behind the test's back.
echo 'SETUVAR __fish_initialized:3400' >"$work/home/.config/fish/fish_variables"
cat >"$work/home/.config/fish/config.fish" <<'RC'
function fish_prompt; echo -n '> '; end
set -g fish_greeting
set -g fish_autosuggestion_enabled 0
RC
if start_shell fish -i; then
    cases fish
fi

cases_summary
