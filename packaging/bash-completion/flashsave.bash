# bash completion for flashsave: its switches (the DOS program's, with "/"
# or "-") and files.
_flashsave()
{
    local cur prev words cword
    _init_completion || return

    if [[ $cur == /* && $cur != /*/* && ${#cur} -le 4 ]]; then
        COMPREPLY=($(compgen -W '/ALL /Y /C /R /?' -- "${cur^^}"))
        [[ ${#COMPREPLY[@]} -gt 0 ]] && return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-a -y -c -r --help --version' -- "$cur"))
        return
    fi
    _filedir
} && complete -F _flashsave flashsave
