# bash completion for flashmorph, which takes the base name of a .8xk file
# without its extension: Tab offers folders, and the .8xk files in them
# with ".8xk" taken off. The program appends ".8xk" in lower case, so a
# name that ends otherwise (NOTES.8XK, notes.txt) is not offered.
_flashmorph()
{
    local current=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    ((COMP_CWORD == 1)) || return 0 # one argument only

    local IFS=$'\n' name
    compopt -o filenames 2>/dev/null # quote names; a folder gets its slash
    for name in $(compgen -d -- "$current"); do
        COMPREPLY+=("$name")
    done
    for name in $(compgen -f -- "$current"); do
        [[ -f $name && ${name: -4} == ".8xk" ]] && COMPREPLY+=("${name%.8xk}")
    done
}
complete -F _flashmorph flashmorph
