# SPDX-License-Identifier: Apache-2.0
# fish completion for filedigest: installed in share/fish/vendor_completions.d.

# A comma-separated list: the names not yet in it, after what is already typed; "all" only alone.
function __filedigest_algorithms
    set -l token (commandline -ct)
    set -l names sha256 crc32 blake3 sha512 xxhash sha3-256 crc64 sha384
    if not string match -q -- '*,*' $token
        printf '%s\n' all $names
        return
    end
    set -l head (string replace -r -- '[^,]*$' '' $token)
    set -l chosen (string split -- , (string lower -- $head))
    contains -- all $chosen; and return
    for name in $names
        contains -- $name $chosen; or echo $head$name
    end
end

# Options come as name and value pairs, each name at most once; values follow their names.
complete -c filedigest -f
complete -c filedigest -n 'not __fish_contains_opt input' -l input -r -d 'The file to hash'
complete -c filedigest -n 'not __fish_contains_opt output' -l output -r -d 'The result path (.json is added unless it ends so)'
complete -c filedigest -n 'not __fish_contains_opt case' -l case -r -d 'The case of the hex digits'
complete -c filedigest -n 'not __fish_contains_opt algorithms' -l algorithms -r -d 'The digests to record, comma-separated, or all'
complete -c filedigest -n '__fish_prev_arg_in --input --output' -F
complete -c filedigest -n '__fish_prev_arg_in --case' -x -a 'lower upper'
complete -c filedigest -n '__fish_prev_arg_in --algorithms' -x -a '(__filedigest_algorithms)'
