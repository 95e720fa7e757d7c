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

# Skips unless node 20 or later (which playwright-core needs), the browser
# $1 and playwright-core (npm ci in tests/e2e) are there.
need_browser() {
    local e2e
    e2e=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    command -v node >/dev/null || skip "node is not installed"
    node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' ||
        skip "node $(node --version) is older than 20"
    [[ -x $1 ]] || skip "$1 is not installed"
    [[ -f $e2e/node_modules/playwright-core/package.json ]] ||
        skip "playwright-core is missing (run npm ci in tests/e2e)"
}
