# SPDX-License-Identifier: Apache-2.0
# fish completion for filedigest-tree: installed in share/fish/vendor_completions.d.

# An action first (or --help, --version alone); then its options, each at most once.
complete -c filedigest-tree -f
complete -c filedigest-tree -n '__fish_is_first_arg' -a record -d 'Record a tree in a manifest'
complete -c filedigest-tree -n '__fish_is_first_arg' -a check -d 'Check a tree against a manifest'
complete -c filedigest-tree -n '__fish_is_first_arg' -a merge -d 'Merge the shard manifests of one record'
complete -c filedigest-tree -n '__fish_is_first_arg' -l help -d 'Print the usage and the exit statuses'
complete -c filedigest-tree -n '__fish_is_first_arg' -l version -d 'Print the version'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record check; and not __fish_contains_opt root' -l root -r -d 'The folder of the tree'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record check merge; and not __fish_contains_opt manifest' -l manifest -r -d 'The manifest, as given'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record; and not __fish_contains_opt algorithms' -l algorithms -r -d 'The digests to record, comma-separated, or all'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record; and not __fish_contains_opt case' -l case -r -d 'The case of the hex digits'
complete -c filedigest-tree -n '__fish_seen_subcommand_from check; and not __fish_contains_opt quiet' -l quiet -d 'Write nothing: the exit status tells'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record; and not __fish_contains_opt results' -l results -r -d 'Also publish a result per file in this folder'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record; and not __fish_contains_opt quiet' -l quiet -d 'Show no progress'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record; and not __fish_contains_opt update' -l update -r -d 'Hash again only what changed since this manifest'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record check; and not __fish_contains_opt list' -l list -r -d 'Only the paths this file lists, each ended by a NUL'
complete -c filedigest-tree -n '__fish_seen_subcommand_from record check; and not __fish_contains_opt shard' -l shard -x -d 'Only the members of shard K of N, as K/N'
complete -c filedigest-tree -n '__fish_seen_subcommand_from merge; and not __fish_prev_arg_in --manifest' -F -d 'A shard manifest'
complete -c filedigest-tree -n '__fish_prev_arg_in --root --results' -x -a '(__fish_complete_directories)'
complete -c filedigest-tree -n '__fish_prev_arg_in --manifest --update --list' -F
complete -c filedigest-tree -n '__fish_prev_arg_in --case' -x -a 'lower upper'
complete -c filedigest-tree -n '__fish_prev_arg_in --algorithms' -x -a 'all sha256 crc32 blake3 sha512 xxhash sha3-256 crc64 sha384'
