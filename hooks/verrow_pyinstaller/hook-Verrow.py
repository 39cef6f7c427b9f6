# What Verrow imports from C, which PyInstaller's analysis of Python code cannot
# see: the host's modules, NumPy and Tk when it loads, and the standard modules
# that its functions import when they run.
hiddenimports = [
    "Wheelhand",
    "Live_Graph",
    "numpy",
    "tkinter",
    "tkinter.messagebox",
    "tkinter.simpledialog",
    "time",
    "random",
    "_random",
    "os",
    "json",
    "datetime",
    "ast",
    "re",
]
