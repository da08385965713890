# bash completion for harvelin-cli: the commands, each command's options, .pac
# archives for ARCHIVE, folders for restore's DEST, files and folders for PATH.
_harvelin_cli() {
    # bash splits words at "=": join them back, so "--overwrite=a" is one word
    # and its value is completed on its own, as bash replaces only that part.
    local words=() i
    for ((i = 1; i <= COMP_CWORD; i++)); do
        if ((i > 1)) && [[ ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]]; then
            words[-1]+=${COMP_WORDS[i]}
        else
            words+=("${COMP_WORDS[i]}")
        fi
    done
    local cur=${words[-1]}
    local command="" word operands=0 operands_only=""
    for word in "${words[@]:0:${#words[@]}-1}"; do
        if [[ -z $command ]]; then
            [[ $word == -* ]] || command=$word
        elif [[ -z $operands_only && $word == -- ]]; then
            operands_only=1
        elif [[ -n $operands_only || $word != -* ]]; then
            operands=$((operands + 1))
        fi
    done

    local IFS=$'\n'
    COMPREPLY=()
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W $'pack\nlist\nrestore\n--help\n--version' -- "$cur"))
        return
    fi
    if [[ -z $operands_only && $command == restore && $cur == --overwrite=* ]]; then
        COMPREPLY=($(compgen -W $'ask\nall\nnone' -- "${cur#--overwrite=}"))
        return
    fi
    if [[ -z $operands_only && $cur == -* ]]; then
        local options
        case $command in
            pack) options=$'--cipher\n--times\n--password\n--force\n--durable\n--no-durable\n--quiet' ;;
            list) options=$'--long' ;;
            restore) options=$'--password\n--overwrite=ask\n--overwrite=all\n--overwrite=none\n--durable\n--no-durable\n--quiet' ;;
        esac
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    if ((operands == 0)); then
        # ARCHIVE: .pac files, and folders to walk into.
        COMPREPLY=($(compgen -d -- "$cur"; compgen -f -X '!*.[pP][aA][cC]' -- "$cur"))
    elif [[ $command == restore ]] && ((operands == 1)); then
        COMPREPLY=($(compgen -d -- "$cur"))
    elif [[ $command == pack ]]; then
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -F _harvelin_cli harvelin-cli
