// Map tiles under the track plot, from the [web] map_tiles setting. They are
// images laid under the canvas rather than drawn on it: a tile server that
// sends no CORS headers still shows, and the canvas stays readable. Without
// a template no image is made, so no other host is asked.
import { tileUrl, tileZoom, tilesCovering } from './flight-data.js';

export class TileLayer {
  // el: the element the images go into; attribution: where the tiles'
  // attribution is shown.
  constructor(el, attribution) {
    this.el = el;
    this.attribution = attribution;
    this.template = '';
    this.imgs = new Map();
    this.failed = new Set();
  }

  set(template, attribution) {
    this.template = template;
    this.attribution.textContent = attribution;
    this.attribution.hidden = !template || !attribution;
  }

  // Lays the tiles for the plot's view: `proj` its projection, `view` its
  // centre and scale ({ cx, cy, s }), w and h its size in pixels. Images are
  // kept between calls; a tile that failed is not asked for again.
  show(proj, view, w, h) {
    const keep = new Set();
    if (this.template && proj && view) {
      const z = tileZoom(view.s, proj.k);
      const [ax, ay] = proj.toWorld(view.cx - w / 2 / view.s, view.cy + h / 2 / view.s, z);
      const [bx, by] = proj.toWorld(view.cx + w / 2 / view.s, view.cy - h / 2 / view.s, z);
      const per = (view.s * 2 * Math.PI * proj.k) / (256 * 2 ** z); // screen px per tile px
      for (const t of tilesCovering(ax, ay, bx, by, z)) {
        const url = tileUrl(this.template, t.z, t.x, t.y);
        if (this.failed.has(url)) continue;
        const key = `${t.z}/${t.wx}/${t.wy}`;
        keep.add(key);
        const img = this.imgs.get(key) || this.add(key, url);
        const size = 256 * per;
        img.style.width = `${size + 0.5}px`;
        img.style.height = `${size + 0.5}px`;
        img.style.transform = `translate(${(t.wx - ax) * per}px, ${(t.wy - ay) * per}px)`;
      }
    }
    for (const [key, img] of this.imgs) {
      if (keep.has(key)) continue;
      img.remove();
      this.imgs.delete(key);
    }
  }

  add(key, url) {
    const img = new Image();
    img.alt = '';
    img.draggable = false;
    img.decoding = 'async';
    img.addEventListener('error', () => {
      this.failed.add(url);
      img.remove();
      this.imgs.delete(key);
    });
    img.src = url;
    this.imgs.set(key, img);
    this.el.append(img);
    return img;
  }
}
