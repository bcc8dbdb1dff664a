"""QG3 pictures in Pillow: importing this package registers the format.

    import pillow_qg3
    from PIL import Image

    Image.open("picture.qg3").save("picture.png")
    Image.open("photo.jpg").save("photo.qg3")
"""

from . import Qg3ImagePlugin  # noqa: F401  (registers the format)

__version__ = "0.1.0"
