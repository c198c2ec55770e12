# Screenshots of a small NanoPix-like window for the label search: the tab "Paciente" (dark on
# light), the tab "Capturar" and the button "Pesquisar" (light on dark) over a textured
# background, drawn with DejaVu Sans Bold at 96, 120 and 144 DPI; plus variants (the button twice, the
# tab inverted) and pictures the template reader must refuse (colour, 16-bit grey).
import random
import sys

from PIL import Image, ImageDraw, ImageFont

FONTE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LARG, ALT = 400, 200  # in 96-DPI units
# (text, box, box grey, text grey); the anchor is the box's centre
ROTULOS = [
    ("Paciente", (20, 10, 160, 50), 235, 30),
    ("Capturar", (230, 10, 370, 50), 40, 250),
    ("Pesquisar", (30, 92, 170, 132), 50, 230),
]


# Also returns where each label's ink really is (its box's centre in pixels): font sizes do not
# scale exactly, so the known place of a label is measured, not derived from the layout.
def tela(dpi, rotulos):
    f = dpi / 96
    img = Image.new("L", (round(LARG * f), round(ALT * f)))
    sorteio = random.Random(dpi)
    d = ImageDraw.Draw(img)
    for y in range(0, img.height, 4):
        for x in range(0, img.width, 4):
            d.rectangle((x, y, x + 3, y + 3), fill=sorteio.randint(170, 215))
    fonte = ImageFont.truetype(FONTE, round(22 * f))
    centros = []
    for texto, (x0, y0, x1, y1), fundo, tinta in rotulos:
        d.rectangle((round(x0 * f), round(y0 * f), round(x1 * f) - 1, round(y1 * f) - 1), fill=fundo)
        meio = ((x0 + x1) / 2 * f, (y0 + y1) / 2 * f)
        d.text(meio, texto, fill=tinta, font=fonte, anchor="mm")
        l, t, r, b = d.textbbox(meio, texto, font=fonte, anchor="mm")
        centros.append(f"{texto} {(l + r) / 2} {(t + b) / 2}")
    return img, centros


# NanoPix maximised at 144 DPI (2560 × 1334 client area), its UI flat around the three labels,
# which stand away from the factory positions; the anchors are written beside it.
NANOPIX = [
    ("Paciente", (300, 20, 440, 60), 225, 30),
    ("Capturar", (480, 30, 620, 70), 40, 250),
    ("Pesquisar", (100, 185, 240, 225), 50, 230),
]


def nanopix(pasta):
    f = 1.5
    img = Image.new("L", (2560, 1334), 240)
    d = ImageDraw.Draw(img)
    fonte = ImageFont.truetype(FONTE, round(22 * f))
    with open(f"{pasta}/nanopix.txt", "w") as saida:
        for texto, (x0, y0, x1, y1), fundo, tinta in NANOPIX:
            d.rectangle((round(x0 * f), round(y0 * f), round(x1 * f) - 1, round(y1 * f) - 1), fill=fundo)
            meio = (round((x0 + x1) / 2 * f), round((y0 + y1) / 2 * f))
            d.text(meio, texto, fill=tinta, font=fonte, anchor="mm")
            saida.write(f"{texto} {meio[0]} {meio[1]}\n")
    img.save(f"{pasta}/nanopix.pgm")


def main(pasta):
    for dpi in (96, 120, 144):
        img, centros = tela(dpi, ROTULOS)
        img.save(f"{pasta}/tela_{dpi}.pgm")
        with open(f"{pasta}/tela_{dpi}.txt", "w") as f:
            f.write("\n".join(centros) + "\n")
    tela(144, ROTULOS + [("Pesquisar", (200, 92, 340, 132), 50, 230)])[0].save(f"{pasta}/dupla_144.pgm")
    invertida = [("Paciente", ROTULOS[0][1], 30, 235)] + ROTULOS[1:]
    tela(144, invertida)[0].save(f"{pasta}/invertida_144.pgm")
    Image.new("RGB", (40, 20), (10, 200, 30)).save(f"{pasta}/cor.png")
    Image.new("I;16", (40, 20), 3000).save(f"{pasta}/g16.png")
    Image.new("L", (7, 20), 100).save(f"{pasta}/estreita.png")
    Image.new("L", (40, 20), 100).save(f"{pasta}/boa.png")


if len(sys.argv) > 2 and sys.argv[2] == "nanopix":
    nanopix(sys.argv[1])
else:
    main(sys.argv[1])
