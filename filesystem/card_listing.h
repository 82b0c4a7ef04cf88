#pragma once
// What a card's file systems still hold, read on its own: the volumes, one pass over their
// data areas that spots the folder clusters, then the folders. A scan does the same with the
// sectors it reads anyway (see folderSpotter) and reads only the folders after it.
#include "filesystem/card_folders.h"
#include "filesystem/card_reader.h"

CardListing readCardListing(CardReader& card);
