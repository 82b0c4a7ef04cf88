# polkit reads actions from this folder only, whatever the install prefix, and pkexec
# keeps the display for the window only with our action: the default puts it there even
# for another prefix (that needs the rights to write it; DESTDIR is honoured for staging).
# A relative folder is taken inside the prefix.
set(KELVARION_POLKIT_ACTIONS_DIR /usr/share/polkit-1/actions CACHE STRING
  "Folder where polkit reads its actions")
