# A tiny runner: named checks, every one run, a summary, exit status 1 on any failure.
import argparse
import traceback


def arguments(*extra):
    parser = argparse.ArgumentParser()
    names = ("player", "probe", "close-window", "caption-ink", "fixtures", "web-address")
    for name in names + extra:
        parser.add_argument("--" + name, required=True)
    return parser.parse_args()


def run(checks):
    failed = []
    for check in checks:
        try:
            check()
            print("PASS", check.__name__, flush=True)
        except Exception:
            failed.append(check.__name__)
            print("FAIL", check.__name__, flush=True)
            traceback.print_exc()
    print("%d of %d passed" % (len(checks) - len(failed), len(checks)))
    return 1 if failed else 0
