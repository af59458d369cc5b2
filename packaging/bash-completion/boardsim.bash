# bash completion for boardsim: its options and their fixed values.
_boardsim()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --link | --log | --events | --flash)
            _filedir
            return
            ;;
        --received)
            _filedir -d
            return
            ;;
        --start-sign)
            COMPREPLY=($(compgen -W 'ack nak esc none' -- "$cur"))
            return
            ;;
        --frame-reply)
            COMPREPLY=($(compgen -W 'c can nak none' -- "$cur"))
            return
            ;;
        --garble-way)
            COMPREPLY=($(compgen -W 'change lost echo dropped' -- "$cur"))
            return
            ;;
        --play)
            COMPREPLY=($(compgen -W 'flash reset flash,reset' -- "$cur"))
            return
            ;;
        --dls | --dls-reply | --packet-nak | --packet-esc | --reply-noise | --frame-nak-once | \
            --silent-after | --silent-after-nth | \
            --baud | --error-rate | --drop-rate | --send-error-rate | --seed | --timeout | --garble-command)
            return
            ;;
    esac

    COMPREPLY=($(compgen -W '--link --log --events --dls --dls-reply --no-prompt
        --flash --received --start-sign --eot-nak --packet-nak --packet-esc
        --reply-noise --eot-noise --frame-nak-once
        --frame-reply --silent-after --silent-after-nth --baud --error-rate --drop-rate --seed
        --timeout --play --end-of-batch-none --garble-command --garble-way --hang-up --stream-eot-nak --dtr-reset --stay
        --run-uploads --run-every-poll --send-error-rate --uart-clock --line-max-speed
        --help --version' -- "$cur"))
} && complete -F _boardsim boardsim
