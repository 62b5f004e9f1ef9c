# SPDX-License-Identifier: Apache-2.0
# bash completion for filedigest: installed as share/bash-completion/completions/filedigest, where
# bash-completion loads it on first use.

_filedigest() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        --input | --output)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --case)
            mapfile -t COMPREPLY < <(compgen -W 'lower upper' -- "$cur")
            return
            ;;
        --algorithms)
            _filedigest_algorithms "$cur"
            return
            ;;
    esac
    # Options come as name and value pairs, each name at most once.
    local unused=() option
    for option in --input --output --case --algorithms; do
        [[ " ${COMP_WORDS[*]:1:COMP_CWORD-1} " == *" $option "* ]] || unused+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${unused[*]}" -- "$cur")
}

# A comma-separated list: the names not yet in it, after what is already typed; "all" only alone.
_filedigest_algorithms() {
    local cur=$1 names='sha256 crc32 blake3 sha512 xxhash sha3-256 crc64 sha384'
    compopt -o nospace 2>/dev/null
    if [[ $cur != *,* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "all $names" -- "$cur")
        return
    fi
    local head=${cur%,*} last=${cur##*,} name
    local chosen=",${head,,},"
    [[ $chosen == *,all,* ]] && return
    for name in $names; do
        [[ $chosen == *",$name,"* || $name != "${last,,}"* ]] || COMPREPLY+=("$head,$name")
    done
}

complete -F _filedigest filedigest
