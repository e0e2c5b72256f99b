# fish completion for flashmorph, which takes the base name of a .8xk file
# without its extension: Tab offers folders, and the .8xk files in them
# with ".8xk" taken off. The program appends ".8xk" in lower case, so a
# name that ends otherwise (NOTES.8XK, notes.txt) is not offered.
function __flashmorph_base_names
    # What was typed up to its last slash; an empty list would make every
    # pattern below expand to nothing.
    set -l folder (commandline -ct | string match -r '.*/'; or echo '')
    for name in $folder*.8xk
        test -f $name; and string replace -r -- '\.8xk$' '' $name
    end
    for name in $folder*/
        echo $name
    end
end

complete -c flashmorph -f -n 'test (count (commandline -opc)) -eq 1' -a '(__flashmorph_base_names)'
