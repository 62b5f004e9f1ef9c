# SPDX-License-Identifier: Apache-2.0
# bash completion for filedigest-tree: installed as
# share/bash-completion/completions/filedigest-tree, where bash-completion loads it on first use.

_filedigest_tree() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W 'record check merge --help --version' -- "$cur")
        return
    fi
    case $prev in
        --root | --results)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --manifest | --update | --list)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --case)
            mapfile -t COMPREPLY < <(compgen -W 'lower upper' -- "$cur")
            return
            ;;
        --shard)
            # K/N, typed by hand: nothing to offer.
            return
            ;;
        --algorithms)
            # One name, or "all"; a longer list is typed with commas.
            mapfile -t COMPREPLY < <(compgen -W 'all sha256 crc32 blake3 sha512 xxhash sha3-256 crc64 sha384' -- "$cur")
            return
            ;;
    esac
    # merge takes the shard manifests as its other words.
    if [[ ${COMP_WORDS[1]} == merge && $cur != -* ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    # Each option at most once; each action takes its own.
    local options=() unused=() option
    case ${COMP_WORDS[1]} in
        record) options=(--root --manifest --algorithms --case --results --update --list --quiet --shard) ;;
        check) options=(--root --manifest --quiet --list --shard) ;;
        merge) options=(--manifest) ;;
    esac
    for option in "${options[@]}"; do
        [[ " ${COMP_WORDS[*]:2:COMP_CWORD-2} " == *" $option "* ]] || unused+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${unused[*]}" -- "$cur")
}

complete -F _filedigest_tree filedigest-tree
