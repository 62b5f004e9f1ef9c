# SPDX-License-Identifier: Apache-2.0
# bash completion for filedigest-verify: installed as
# share/bash-completion/completions/filedigest-verify, where bash-completion loads it on first use.

_filedigest_verify() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        --input | --result)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
    esac
    # --help and --version stand alone; --input and --result come once each, in either order.
    local candidates=()
    if ((COMP_CWORD == 1)); then
        candidates=(--input --result --help --version)
    elif [[ ${COMP_WORDS[1]} != --help && ${COMP_WORDS[1]} != --version ]]; then
        local option
        for option in --input --result; do
            [[ " ${COMP_WORDS[*]:1:COMP_CWORD-1} " == *" $option "* ]] || candidates+=("$option")
        done
    fi
    mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
}

complete -F _filedigest_verify filedigest-verify
