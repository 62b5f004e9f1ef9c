# SPDX-License-Identifier: Apache-2.0
# fish completion for filedigest-verify: installed in share/fish/vendor_completions.d.

# --help and --version stand alone; --input and --result come once each, in either order.
complete -c filedigest-verify -f
complete -c filedigest-verify -n '__fish_is_first_arg' -l help -d 'Print the usage and the exit statuses'
complete -c filedigest-verify -n '__fish_is_first_arg' -l version -d 'Print the version'
complete -c filedigest-verify -n 'not __fish_contains_opt input help version' -l input -r -d 'The file to check'
complete -c filedigest-verify -n 'not __fish_contains_opt result help version' -l result -r -d 'The result document filedigest wrote (.json is added unless it ends so)'
complete -c filedigest-verify -n '__fish_prev_arg_in --input --result' -F
