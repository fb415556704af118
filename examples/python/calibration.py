"""A calibration series fitted with drelk from Python, and plotted.

Simulates ten standards whose concentration (x) and instrument response
(y) both carry errors, fits the calibration line with those errors on
both axes, prints the parameters with their standard deviations, and draws
the data, the line and the adjusted points with matplotlib.

    python3 examples/python/calibration.py [figure.png]

(The folder of the built module goes on PYTHONPATH when drelk is not
installed: PYTHONPATH=build/python python3 examples/python/calibration.py)
"""

import sys

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import drelk

rng = np.random.default_rng(20261221)

# Ten standards from 0.5 to 5 mg/L; the true response is 0.12 + 0.85 x.
x_true = np.linspace(0.5, 5.0, 10)
sx = 0.02 + 0.01 * x_true  # the preparation error grows with concentration
sy = np.full_like(x_true, 0.03)  # the instrument's constant noise
x = x_true + rng.normal(0.0, sx)
y = 0.12 + 0.85 * x_true + rng.normal(0.0, sy)

r = drelk.fit(x, y, sx=sx, sy=sy, model="blank + slope*X", start={"blank": 0.1, "slope": 1.0})
print("status:", r.status)
for name in r.names:
    print("%-6s = %10.5f +- %.5f" % (name, r.params[name], r.sd[name]))
print("S = %.4f with %d degrees of freedom, SF = %.4f" % (r.s, int(r.dof), r.sf))
for w in r.warnings:
    print("warning:", w["message"])

fig, ax = plt.subplots(figsize=(6, 4))
ax.errorbar(x, y, xerr=sx, yerr=sy, fmt="o", color="black", ms=4, capsize=2, label="standards")
grid = np.linspace(0.0, 5.5, 100)
ax.plot(grid, r.params["blank"] + r.params["slope"] * grid, color="tab:blue",
        label="fit: %.3f + %.3f x" % (r.params["blank"], r.params["slope"]))
ax.plot(r.x_adjusted, r.y_calc, "o", mfc="none", color="tab:orange", ms=5, label="adjusted points")
ax.set_xlabel("concentration (mg/L)")
ax.set_ylabel("response")
ax.legend()
out = sys.argv[1] if len(sys.argv) > 1 else "calibration.png"
fig.savefig(out, dpi=100, bbox_inches="tight")
print("figure:", out)
