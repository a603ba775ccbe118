#!/usr/bin/env python3
"""Writes N photo-like PPM pictures (640 x 480) into a folder: each mixes,
in its own proportions, smooth gradients (sky), hills with textures of its
own frequency, round objects with soft or hard edges, fine stripes and
sensor-like noise of its own amplitude, so that a fixed JPEG quality suits
some of them and wastes bytes on others. Deterministic.
Run: python3 photo_like.py FOLDER [N]"""
import math, os, random, sys

W, H = 640, 480

def picture(seed):
    rnd = random.Random(seed)
    noise = rnd.choice([0, 1, 2, 4, 6, 10])
    tex = rnd.uniform(0.01, 0.4)
    texamp = rnd.uniform(5, 60)
    horizon = rnd.uniform(0.3, 0.7)
    sky = [rnd.uniform(40, 120), rnd.uniform(90, 170), rnd.uniform(160, 250)]
    ground = [rnd.uniform(40, 160), rnd.uniform(60, 160), rnd.uniform(20, 110)]
    blobs = [(rnd.uniform(0, W), rnd.uniform(0, H), rnd.uniform(15, 90), [rnd.uniform(0, 255) for _ in range(3)],
              rnd.choice([True, False])) for _ in range(rnd.randint(0, 6))]
    stripes = rnd.random() < 0.3
    blur = rnd.random() < 0.3
    out = bytearray()
    for y in range(H):
        fy = y / H
        for x in range(W):
            hill = H * (horizon + 0.06 * math.sin(x * 0.01 + seed) + 0.02 * math.sin(x * 0.05 + seed * 3))
            if y < hill:
                c = [sky[0] + 60 * fy, sky[1] + 40 * fy, sky[2] - 20 * fy]
            else:
                t = texamp * math.sin(x * tex + seed) * math.sin(y * tex * 0.8 + seed * 2)
                if blur:
                    t *= 0.3
                c = [ground[0] + t, ground[1] + t * 0.8, ground[2] + t * 0.5]
            for bx, by, br, bc, hard in blobs:
                d = math.hypot(x - bx, y - by)
                if hard and d < br:
                    c = list(bc)
                elif not hard and d < 2 * br:
                    a = max(0.0, 1 - d / (2 * br))
                    c = [c[i] * (1 - a) + bc[i] * a for i in range(3)]
            if stripes and (x // 3 + y // 40) % 2 and y > hill:
                c = [v * 0.8 for v in c]
            n = rnd.gauss(0, noise) if noise else 0
            out += bytes(max(0, min(255, int(v + n))) for v in c)
    return bytes(out)

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20
os.makedirs(folder, exist_ok=True)
for i in range(count):
    with open(os.path.join(folder, "photo%02d.ppm" % i), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H))
        f.write(picture(i))
