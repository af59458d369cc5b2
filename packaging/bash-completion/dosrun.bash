# bash completion for dosrun: its options, then the DOS program (.EXE)
# and the program's own arguments (files).
_dosrun()
{
    local cur prev words cword
    _init_completion || return

    if [[ $cword -eq 1 ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--help --version' -- "$cur"))
            return
        fi
        _filedir '@(exe|EXE)'
        return
    fi
    _filedir
} && complete -F _dosrun dosrun
