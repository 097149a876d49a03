"""Sources for the orientation and metadata checks, made with Pillow,
exiftool and tiffset: one asymmetric picture stored in each of the eight
EXIF orientations, as JPEG (APP1 Orientation) and as TIFF (its own tag)."""
import os
import subprocess

from PIL import Image

# Six flat 16 x 16 blocks, no two alike and none symmetric to another, so
# every wrong turn or mirror shows; flat blocks on the JPEG grid survive
# compression almost unchanged.
BLOCKS = [[(220, 30, 30), (30, 200, 40), (40, 40, 230)],
          [(240, 230, 40), (200, 40, 210), (40, 220, 220)]]
UPRIGHT_SIZE = (48, 32)

# How the upright picture is stored for each orientation: the inverse of
# what a viewer does to show it.
STORED = {
    1: None,
    2: Image.Transpose.FLIP_LEFT_RIGHT,
    3: Image.Transpose.ROTATE_180,
    4: Image.Transpose.FLIP_TOP_BOTTOM,
    5: Image.Transpose.TRANSPOSE,
    6: Image.Transpose.ROTATE_90,    # stored a quarter anticlockwise, shown clockwise
    7: Image.Transpose.TRANSVERSE,
    8: Image.Transpose.ROTATE_270,
}

TAGS = ["-Make=Pixmill Test Camera", "-Model=PT-1", "-DateTimeOriginal=2024:05:06 07:08:09",
        "-GPSLatitude=48.8584", "-GPSLatitudeRef=N", "-GPSLongitude=2.2945",
        "-GPSLongitudeRef=E", "-Artist=Ann Example", "-Copyright=(c) Ann Example",
        "-XMP-dc:Creator=Ann Example", "-XMP-dc:Title=Test shot"]


def upright():
    image = Image.new("RGB", UPRIGHT_SIZE)
    pixels = image.load()
    for y in range(UPRIGHT_SIZE[1]):
        for x in range(UPRIGHT_SIZE[0]):
            pixels[x, y] = BLOCKS[y // 16][x // 16]
    return image


def stored(orientation):
    op = STORED[orientation]
    return upright() if op is None else upright().transpose(op)


def exiftool(path, *arguments):
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", "-n", *arguments, path],
                   check=True)


def oriented_jpeg(folder, orientation):
    path = os.path.join(folder, "o%d.jpg" % orientation)
    stored(orientation).save(path, quality=95)
    exiftool(path, "-Orientation=%d" % orientation)
    return path


def oriented_tiff(folder, orientation):
    path = os.path.join(folder, "tiff-o%d.tif" % orientation)
    stored(orientation).save(path)
    subprocess.run(["tiffset", "-s", "274", str(orientation), path], check=True)
    return path


def tagged_jpeg(folder, name="tagged.jpg", orientation=6):
    """A photo with camera, date, location, author and XMP, and a thumbnail."""
    path = os.path.join(folder, name)
    thumb = os.path.join(folder, name + ".thumb.jpg")
    stored(orientation).save(path, quality=90)
    stored(orientation).resize((12, 8)).save(thumb, quality=80)
    exiftool(path, "-Orientation=%d" % orientation, *TAGS, "-ThumbnailImage<=" + thumb)
    os.remove(thumb)
    return path


def tagged_png(folder, name="tagged.png", orientation=8):
    """A PNG with an eXIf chunk (orientation, camera, location) and XMP."""
    path = os.path.join(folder, name)
    stored(orientation).save(path)
    exiftool(path, "-Orientation=%d" % orientation, *TAGS)
    return path


def tagged_tiff(folder, name="tagged.tif"):
    """A TIFF whose own directory, EXIF and GPS directories and XMP packet
    exiftool filled in; upright (its Orientation tag is its reader's)."""
    path = os.path.join(folder, name)
    upright().save(path)
    exiftool(path, *TAGS)
    return path
