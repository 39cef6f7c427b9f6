"""The page server (`./run ui`, `python -P -m page_server`): the routes and the start (`server`), the
table that runs one play at a time (`table`), the requests' rules (`requests`), the connections'
limits (`connections`) and the files it serves (`served_files`)."""
