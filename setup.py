"""The extension drelk._drelk, built by the project's CMake build.

setuptools calls build_ext; it configures CMake in the build folder of
setuptools for the interpreter that runs it, builds the target
drelk_python (with -j from CMAKE_BUILD_PARALLEL_LEVEL, 4 when unset) and
copies the module where setuptools puts extensions. CMAKE_ARGS adds
arguments to the configure step (e.g. -DCMAKE_CXX_COMPILER_LAUNCHER=ccache).
"""

import os
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = os.path.dirname(os.path.abspath(__file__))


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        configure = ["cmake", "-S", SOURCE, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DPython3_EXECUTABLE=" + sys.executable, "-DDRELK_PYTHON=ON"]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", build, "--target", "drelk_python", "-j", jobs],
                       check=True)
        built = os.path.join(build, "python", "drelk")
        names = [n for n in os.listdir(built) if n.startswith("_drelk") and n.endswith(".so")]
        if len(names) != 1:
            raise RuntimeError("the CMake build made no single drelk module in " + built)
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        self.copy_file(os.path.join(built, names[0]), target)


setup(ext_modules=[CMakeExtension("drelk._drelk")], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": "build-pip"}}, zip_safe=False)
