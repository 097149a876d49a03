"""Writes the benchmarks' large source picture: a 6000 x 4000 24-bit BMP of
smooth gradients with noise, deterministic and cheap to make.

    python3 bench/make_large_bmp.py OUT.bmp
"""
import sys

from PIL import Image

w, h = 6000, 4000
r = Image.linear_gradient("L").resize((w, h))
g = Image.radial_gradient("L").resize((w, h))
b = Image.effect_noise((w, h), 40)
Image.merge("RGB", (r, g, b)).save(sys.argv[1])
