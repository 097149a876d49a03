"""The frame every *_check.py script shares: run its checks in a scratch
folder, print each failure, and exit 1 when there was any."""
import tempfile


def run_checks(checks, agreement):
    """Runs each check(tmp, failures); prints `agreement` when all passed."""
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for check in checks:
            check(tmp, failures)
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print(agreement)
    return 1 if failures else 0
