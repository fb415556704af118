import json, sys
for line in open(sys.argv[1] if len(sys.argv) > 1 else "fits.jsonl"):
    fit = json.loads(line)                      # one fit per line
    print(fit["title"], "|", fit["model"]["name"], "|", fit["status"], "| S =", fit["s"])
    for k, a in enumerate(fit["parameters"]):   # standard deviations are null after a failure
        print("  A%d = %.10g +- %s" % (k + 1, a, (fit["standard_deviations"] or ["?"] * 10)[k]))
