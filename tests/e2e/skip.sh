# Sourced by the e2e scripts. skip skips the test (exit 77, the tests' skip
# code); under CI, which installs every tool first (.ci/run), a test that
# cannot run fails instead of passing unnoticed as skipped.
skip() {
    echo "SKIPPED: $*"
    case ${CI:-} in
    1 | [Tt]rue | TRUE | [Yy]es | YES | [Oo]n | ON)
        echo "CI is set: failing instead of skipping" >&2
        exit 1
        ;;
    esac
    exit 77
}
