# What Verrowpatch imports from C: when it loads, and when it rewrites a file.
hiddenimports = ["os", "sys", "io", "tempfile", "stat"]
