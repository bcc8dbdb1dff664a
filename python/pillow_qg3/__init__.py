"""QG3 pictures in Pillow: importing this package registers the format.

    import pillow_qg3
    from PIL import Image

    Image.open("picture.qg3").save("picture.png")
    Image.open("photo.jpg").save("photo.qg3")
"""

from importlib import metadata

from . import Qg3ImagePlugin  # noqa: F401  (registers the format)

# The installed package's own record, so that the number is written once
# (pyproject.toml takes it from the project's CMakeLists.txt).
try:
    __version__ = metadata.version("pillow-qg3")
except metadata.PackageNotFoundError:  # imported from the source tree
    __version__ = None
