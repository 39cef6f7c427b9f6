"""What the tests share besides their fixtures: fresh interpreters, a scripted host, a page server
in a process of its own, headless Chromium, and the odd objects fed to every exported function."""
