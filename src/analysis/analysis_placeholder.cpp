// placeholder so the library has an object until its sources land
