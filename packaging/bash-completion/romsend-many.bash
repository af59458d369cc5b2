# bash completion for romsend-many: its options, serial devices for the
# ports, and files after "--" (DORN.BIN BIOS.ROM RESET.BIN).
_romsend_many()
{
    local cur prev words cword
    _init_completion || return

    local i
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} == -- ]]; then
            _filedir
            return
        fi
    done

    case $prev in
        --logs)
            _filedir -d
            return
            ;;
        --report)
            _filedir json
            return
            ;;
        --romsend)
            _filedir
            return
            ;;
        --sign-on-limit | --stall-limit)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--logs --report --sign-on-limit --stall-limit
            --romsend --help --version --' -- "$cur"))
        return
    fi
    # A port: the serial devices there are (USB adapters, on-board ports,
    # the stable names udev makes), not the virtual consoles /dev/tty0...;
    # a word that names none of them (a link to a pseudo-terminal) is a file.
    local devices=() device
    for device in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/* /dev/serial/by-path/*; do
        [[ -e $device ]] && devices+=("$device")
    done
    COMPREPLY=($(compgen -W '"${devices[@]}"' -- "$cur"))
    [[ ${#COMPREPLY[@]} -eq 0 && -n $cur ]] && _filedir
} && complete -F _romsend_many romsend-many
