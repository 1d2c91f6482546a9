# Bash completion for the veltrane tool: its options, the policies of
# --missing, nothing after an option that takes a name or a number, and
# file names elsewhere.  The options are those of
# `veltrane --help' (tools/options.cpp): the test veltrane_cli.completion
# checks that both name the same.
_veltrane()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
        --missing)
            mapfile -t COMPREPLY < <(compgen -W 'error previous nan' -- "$cur")
            return ;;
        -c | --column | --date-column | --veltrane | --supersmoother | --highpass | \
            --bandpass | --state-every | --state-seconds)
            compopt +o default 2>/dev/null  # a name or periods: nothing to offer
            return ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '--veltrane --supersmoother --highpass
            --bandpass -c --column -o --output --missing --any-period --follow
            --state --state-every --state-seconds --resume --reverse --date-column
            --no-date-check -h --help --version' -- "$cur")
    fi
    # Otherwise nothing here: bash offers file names (complete -o default).
}
complete -o default -F _veltrane veltrane
