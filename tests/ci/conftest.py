"""The CI workflow's tests: the marker of those that a Windows suite runs."""
import sys

sys.dont_write_bytecode = True


def pytest_configure(config):
    config.addinivalue_line("markers", "bounds: the Windows cases' bounds, which a Windows suite gives in CASES, "
                            "CASE_BOUND and TOTAL_SECONDS")
