// Leaves picture-in-picture, if any; a failure changes nothing worth reporting.
(() => {
  try {
    if (document.pictureInPictureElement) document.exitPictureInPicture().catch(() => {});
  } catch {
    // Engines without the picture-in-picture interface.
  }
})()
